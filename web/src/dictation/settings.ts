// The chosen speech model and language, kept with the window's other settings.
import { cleanChoice, defineSetting } from '../settings/extra.ts';
import { describeShortcut } from '../workspace/keys.ts';

export const SHORTCUT_LABEL = 'Ctrl+Shift+Space';
describeShortcut({ group: 'Voice', description: 'Dictate, or stop dictating (Esc cancels)', keys: [SHORTCUT_LABEL] });

export const MODELS = ['tiny', 'base', 'small'] as const;
export type SttModel = (typeof MODELS)[number];

/** Approximate download sizes, to tell the person what a download costs. */
export const MODEL_INFO: Record<SttModel, { size: string; note: string }> = {
  tiny: { size: '75 MB', note: 'fastest, least accurate' },
  base: { size: '142 MB', note: 'a good balance' },
  small: { size: '466 MB', note: 'most accurate, slower' },
};

/** "auto" lets the recogniser detect the language; the others are its two-letter codes. */
export const LANGUAGES: [string, string][] = [
  ['auto', 'Detect automatically'],
  ['en', 'English'],
  ['de', 'German'],
  ['fr', 'French'],
  ['es', 'Spanish'],
  ['it', 'Italian'],
  ['pt', 'Portuguese'],
  ['nl', 'Dutch'],
  ['pl', 'Polish'],
  ['cs', 'Czech'],
  ['sv', 'Swedish'],
  ['uk', 'Ukrainian'],
  ['ru', 'Russian'],
  ['tr', 'Turkish'],
  ['ja', 'Japanese'],
  ['ko', 'Korean'],
  ['zh', 'Chinese'],
  ['hi', 'Hindi'],
];

export const sttModel = defineSetting<SttModel>('sttModel', 'tiny', cleanChoice(...MODELS));
export const sttLanguage = defineSetting<string>('sttLanguage', 'auto', (v) =>
  typeof v === 'string' && LANGUAGES.some(([code]) => code === v) ? v : null,
);
