// Every added section of the settings window, registered by importing its module (one line per area).
import '../dictation/voice_section.ts';
