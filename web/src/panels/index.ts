// Every panel of the main window, registered by importing its module (one line per area).
import '../git/panel.ts';
