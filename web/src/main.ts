// The main window's entry. The start-up reads go out first, from this small module, while the rest
// of the interface (xterm.js and everything else, a chunk of its own) is fetched and parsed.
import './early_start.ts';

import('./main_window.ts').catch((e) => console.error('the interface failed to load:', e));
