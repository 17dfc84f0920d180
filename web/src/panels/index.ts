// Every panel of the main window, registered by importing its module (one line per area).
import '../files/register.ts';
import '../assistant/panel.ts';
import '../agent/panel.ts';
import '../editor/index.ts';
import '../git/panel.ts';
