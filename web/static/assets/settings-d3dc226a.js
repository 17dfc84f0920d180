// Stand-in settings module until the real interface is built into this folder.
const root = document.getElementById('settings-root');
if (root) {
  const heading = document.createElement('h1');
  heading.textContent = 'Settings';
  root.appendChild(heading);
}
