// How long a command must have run before its end is announced on the desktop, when the window is
// in the background; 0 turns the announcement off.
import { cleanInt, defineSetting } from '../settings/extra.ts';

export const NOTIFY_AFTER_SECONDS = defineSetting('terminalNotifyAfterSeconds', 10, cleanInt(0, 86400));
