// Every added section of the settings window, registered by importing its module (one line per area).
import '../assistant/settings_section.ts';
import '../agent/settings_section.ts';
import '../editor/settings_section.ts';
import '../dictation/voice_section.ts';
import '../workspace/settings_section.ts';
import '../workspace/keyboard_section.ts';
import '../workspace/trust_section.ts';
