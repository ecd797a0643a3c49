// Search keystrokes in the inventory list over a large catalogue, in Chromium against a real
// pos-api: node bench/page/inventory_search.mjs [--products 2000] [--text "prueba 1999"]
// [--rounds 3] [--ui <folder of page files>]. Run from the repository with the browser tests'
// packages installed (tests/e2e/run installs them); POS_API names the server as for them.
//
// Each keystroke is timed in the page two ways from its input event: to the end of the style
// and layout of what the handler drew, and to the first frame drawn after it (what a cashier
// waits for).
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
import { startApi } from '../../tests/e2e/support/api.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const products = Number(option('products', '2000'));
const text = option('text', 'prueba 1999');
const rounds = Number(option('rounds', '3'));
const ui = option('ui', '');

const api = await startApi(ui ? { CAJA_UI_DIR: ui } : {});
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'],
});
try {
  await api.bootstrap({ admin_name: 'Lupita' });
  const made = [];
  for (let i = 0; i < products; i++) {
    made.push(api.product({ name: `Prueba ${i}`, price_minor: 1000 + i, category: `Cat ${i % 20}`, initial_stock_milli: 5000 }));
    if (made.length === 16) await Promise.all(made.splice(0));
  }
  await Promise.all(made);
  const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } });
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.addInitScript((t) => {
    localStorage.setItem('pos_token', t);
    localStorage.setItem('lastView', 'inventario');
  }, token);
  await page.goto(`${api.url}/`);
  await page.evaluate(() => booting);
  await page.locator('#invPanel .inv-caption').waitFor();
  const times = [];
  for (let r = 0; r < rounds; r++) {
    times.push(...await page.evaluate(async (typed) => {
      const box = document.getElementById('invQ');
      const out = [];
      for (let n = 0; n <= typed.length; n++) {
        box.value = typed.slice(0, n);
        const start = performance.now();
        box.dispatchEvent(new Event('input', { bubbles: true }));
        void document.body.offsetHeight;  // style and layout of what the handler drew
        const work = performance.now() - start;
        await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
        out.push([work, performance.now() - start]);
      }
      return out;
    }, text));
  }
  const cards = await page.locator('#invCards .invcard').count();
  console.log(`${products} products, "${text}", ${times.length} keystrokes${ui ? ` (page from ${ui})` : ''}`);
  for (const [k, label] of [[0, 'handler + style + layout'], [1, 'to the next frame drawn']]) {
    const sorted = times.map((t) => t[k]).sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
    console.log(`${label}: median ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${sorted.at(-1).toFixed(1)} ms`);
  }
  console.log(`(one frame: 16.7 ms); cards drawn at the end: ${cards}`);
} finally {
  await browser.close();
  await api.close();
}
