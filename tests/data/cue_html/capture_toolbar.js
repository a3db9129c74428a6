// Formats text in a contenteditable element the way the cue text editor's
// toolbar does (styleWithCSS, bold, italic, underline, the theme colours,
// new lines) and returns the element's innerHTML after every step, as a
// JSON array. Run in WebKitGTK:
//   xvfb-run -a /usr/bin/python3 tests/ui/pages/webkit_eval.py \
//     file://$PWD/tests/data/cue_html/editor.html "$(cat tests/data/cue_html/capture_toolbar.js)"
const ed = document.getElementById('ed');
ed.focus();
const sel = window.getSelection();
const out = [];
const select = (node, from, to) => {
  const r = document.createRange();
  r.setStart(node, from);
  r.setEnd(node, to);
  sel.removeAllRanges();
  sel.addRange(r);
};
const textNodes = () => {
  const w = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
  const all = [];
  for (let n = w.nextNode(); n; n = w.nextNode()) all.push(n);
  return all;
};
const selectWord = (word) => {
  for (const n of textNodes()) {
    const at = n.data.indexOf(word);
    if (at >= 0) return select(n, at, at + word.length);
  }
  throw new Error('no ' + word);
};
const run = (command, value) => {
  document.execCommand('styleWithCSS', false, true);
  document.execCommand(command, false, value === undefined ? null : value);
  out.push(ed.innerHTML);
};
const colours = ['#ff6b6b', '#a5d8ff', '#ffe066', '#69db7c', '#e0e0e0',
                 '#861f2e', '#124d82', '#7a6a00', '#217a32', '#000'];
for (const [i, c] of colours.entries()) {
  ed.textContent = 'Stand by  for cue ' + i + ' & <go>';
  select(textNodes()[0], 9, 16);
  run('foreColor', c);
}
ed.textContent = 'Alpha beta gamma delta';
selectWord('Alpha');
run('bold');
selectWord('beta');
run('italic');
selectWord('gamma');
run('underline');
selectWord('delta');
run('foreColor', '#ff6b6b');
run('bold');
sel.collapse(ed, ed.childNodes.length);
document.execCommand('insertParagraph');
document.execCommand('insertText', false, 'Second  line');
out.push(ed.innerHTML);
document.execCommand('insertLineBreak');
document.execCommand('insertText', false, 'third');
out.push(ed.innerHTML);
const r = document.createRange();
r.selectNodeContents(ed);
sel.removeAllRanges();
sel.addRange(r);
run('underline');
run('italic');
run('foreColor', '#a5d8ff');
return JSON.stringify(out);
