// Opens a page in headless Chromium and runs editing steps on one text
// field with real key presses, printing what each step left.
//
//   node edit_steps.mjs <url> <steps.json>
//
// steps.json: {"field": "<selector>", "steps": [{"value", "caret", "select_all",
// "type" | "press" | "paste"}]}. Before each step the field gets its value,
// the focus and the caret (or its whole text selected); then the text is
// typed, the keys pressed, or the text pasted through the clipboard (copied
// from the page's text field "clip"). Bubbling input events from the field
// are counted per step. Prints one JSON array of {"value", "caret",
// "inputs"} on stdout.
//
// Exit status 0 when every step ran; 1 with the reason on stderr.
import {readFileSync} from 'node:fs';

import {withPage} from './chromium_page.mjs';

const [url, stepsPath] = process.argv.slice(2);
const {field, steps} = JSON.parse(readFileSync(stepsPath, 'utf8'));
await withPage({}, async (page) => {
  await page.goto(url);
  await page.waitForSelector(field, {timeout: 15000});
  await page.waitForSelector('#clip', {timeout: 15000});
  await page.evaluate((selector) => {
    const el = document.querySelector(selector);
    window.inputs = 0;
    document.addEventListener('input', (e) => {
      if (e.bubbles && e.target === el) window.inputs++;
    });
  }, field);
  const results = [];
  for (const step of steps) {
    if (step.paste !== undefined) {
      await page.evaluate((text) => {
        const clip = document.getElementById('clip');
        clip.value = text;
        clip.focus();
        clip.select();
      }, step.paste);
      await page.keyboard.press('Control+C');
    }
    await page.evaluate(([selector, s]) => {
      const el = document.querySelector(selector);
      el.value = s.value;
      el.focus();
      if (s.select_all) {
        el.select();
      } else {
        el.setSelectionRange(s.caret, s.caret);
      }
      window.inputs = 0;
    }, [field, step]);
    if (step.type !== undefined) await page.keyboard.type(step.type, {delay: 20});
    if (step.press !== undefined) await page.keyboard.press(step.press);
    if (step.paste !== undefined) await page.keyboard.press('Control+V');
    await page.waitForTimeout(50);
    results.push(await page.evaluate((selector) => {
      const el = document.querySelector(selector);
      return {value: el.value, caret: el.selectionStart, inputs: window.inputs};
    }, field));
  }
  console.log(JSON.stringify(results));
});
