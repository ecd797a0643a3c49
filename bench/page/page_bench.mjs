// What the page benchmarks share: their options, Debian's Chromium, keystrokes timed inside the
// page, and the figures printed for a list of times.
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';

const args = process.argv.slice(2);

// The value after --name on the command line, or the fallback.
export function option(name, fallback) {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
}

// Creates `count` products through the API, 16 at a time; `fieldsOf(i)` gives the i-th.
export async function seedProducts(api, count, fieldsOf) {
  const made = [];
  for (let i = 0; i < count; i++) {
    made.push(api.product(fieldsOf(i)));
    if (made.length === 16) await Promise.all(made.splice(0));
  }
  await Promise.all(made);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
}

// Types `text` into the field with that id one key at a time, `pauseMs` between keys, and
// answers per keystroke [the handler with the style and layout of what it drew, the time to
// the first frame drawn after it], both from its input event.
export function timeKeystrokes(page, fieldId, text, pauseMs = 0) {
  return page.evaluate(async ([id, typed, pause]) => {
    const box = document.getElementById(id);
    const out = [];
    for (let n = 0; n <= typed.length; n++) {
      box.value = typed.slice(0, n);
      const start = performance.now();
      box.dispatchEvent(new Event('input', { bubbles: true }));
      void document.body.offsetHeight;  // style and layout of what the handler drew
      const work = performance.now() - start;
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      out.push([work, performance.now() - start]);
      if (pause) await new Promise((done) => setTimeout(done, pause));
    }
    return out;
  }, [fieldId, text, pauseMs]);
}

// "median …, p90 …, max …" of a list of milliseconds.
export function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `median ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
}
