// Stand-in entry module until the real interface is built into this folder.
const terminal = document.getElementById('terminal');
if (terminal) {
  terminal.textContent = 'Orvem is starting\u2026';
}
