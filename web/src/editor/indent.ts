// A file's own indentation, read from its text when it opens: tabs, or spaces and how many per level.
// Levels are told by the steps between neighbouring indented lines, so a file with deep nesting and
// a few aligned continuation lines still reads as the width it mostly steps by.

const MAX_LINES = 10000;

/** "\t", or a run of 1 to 8 spaces; null when the text shows no indentation to go by. */
export function detectIndent(text: string): string | null {
  let tabs = 0;
  let spaced = 0;
  const steps = new Map<number, number>();
  let previous = 0;
  let seen = 0;
  let inBlockComment = false;
  for (const line of text.split('\n')) {
    if (++seen > MAX_LINES) break;
    const body = line.replace(/\r$/, '');
    const content = body.trimStart();
    if (content === '') continue;
    const lead = body.slice(0, body.length - content.length);
    // The " * " lines of a block comment are aligned by one space, not indented a level.
    const commentLine = inBlockComment || content.startsWith('*');
    if (/\/\*/.test(content) && !/\*\//.test(content.slice(content.indexOf('/*') + 2))) inBlockComment = true;
    else if (inBlockComment && content.includes('*/')) inBlockComment = false;
    if (commentLine) continue;
    if (lead.startsWith('\t')) {
      tabs++;
      previous = 0;
      continue;
    }
    if (lead.includes('\t')) continue;
    const width = lead.length;
    if (width > 0) spaced++;
    const step = Math.abs(width - previous);
    if (step >= 2 && step <= 8) steps.set(step, (steps.get(step) ?? 0) + 1);
    previous = width;
  }
  if (tabs > 0 && tabs >= spaced) return '\t';
  if (spaced === 0 || steps.size === 0) return null;
  // The most frequent step; on a tie the smaller one, which the larger ones are multiples of.
  let best = 0;
  let count = 0;
  for (const [step, n] of [...steps].sort((a, b) => a[0] - b[0])) {
    if (n > count) {
      best = step;
      count = n;
    }
  }
  return ' '.repeat(best);
}
