// The till over a large catalogue, in Chromium against a real pos-api: the screen opening, each
// keystroke of a search, and a barcode scan:
//   node bench/page/till_search.mjs [--products 2000] [--text "galleta mar"] [--rounds 3]
//     [--ui <folder of page files>]
// Run from the repository with the browser tests' packages installed (tests/e2e/run installs
// them); POS_API names the server as for them.
//
// Timed inside the page, at the program's window size:
// - opening: from the call that shows the till to the first frame drawn once its catalogue,
//   chips, the cards of the grid's window and the cart are drawn (the first opening after the
//   page loaded, and again from the home screen), and until every card of the grid is in;
// - a keystroke: from its input event to the end of the style and layout of what the handler
//   drew (the page's own work), and to the first frame drawn after it (what a cashier waits
//   for), one key every 120 ms as a person types;
// - a scan: 13 digits one task apart, as a scanner types them, then Enter: from the first digit
//   to the first frame that shows the product's line in the cart.
import { startApi } from '../../tests/e2e/support/api.mjs';
import { launchBrowser, option, seedProducts, stats, timeKeystrokes } from './page_bench.mjs';

const products = Number(option('products', '2000'));
const text = option('text', 'galleta mar');
const rounds = Number(option('rounds', '3'));
const ui = option('ui', '');

// Names of a grocery, accents included, so that the search meets long lists on its first keys.
const NOUNS = ['Galleta', 'Leche', 'Jabón', 'Azúcar', 'Café', 'Refresco', 'Frijol', 'Arroz',
  'Aceite', 'Atún', 'Chile', 'Pan', 'Queso', 'Yogur', 'Cereal', 'Detergente', 'Papel', 'Sopa',
  'Harina', 'Galletas'];
const KINDS = ['María', 'entera', 'líquido', 'estándar', 'soluble', 'de cola', 'negro', 'blanco',
  'vegetal', 'en agua', 'chipotle', 'integral', 'Oaxaca', 'natural', 'de maíz', 'en polvo'];
const codeOf = (i) => `750${String(i).padStart(10, '0')}`;

const api = await startApi(ui ? { CAJA_UI_DIR: ui } : {});
const browser = await launchBrowser();
try {
  await api.bootstrap({ admin_name: 'Lupita' });
  await seedProducts(api, products, (i) => ({
    name: `${NOUNS[i % NOUNS.length]} ${KINDS[Math.floor(i / NOUNS.length) % KINDS.length]} ${i}`,
    price_minor: 1000 + i, category: `Cat ${i % 20}`, barcode: codeOf(i), initial_stock_milli: 5000,
  }));
  const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } });
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, serviceWorkers: 'block' });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.addInitScript((t) => {
    localStorage.setItem('pos_token', t);
    localStorage.setItem('lastView', 'caja');
    localStorage.setItem('posTerminal', JSON.stringify({ input_mode: 'keyboard' }));
    sessionStorage.setItem('shiftGate', 'skip');
  }, token);
  await page.goto(`${api.url}/`);
  // The first opening: the page's own start-up, from the navigation.
  const firstOpen = await page.evaluate(async () => {
    await booting;
    await cajaLoading;
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return performance.now();
  });

  const opens = [];
  for (let r = 0; r < rounds; r++) {
    opens.push(await page.evaluate(async () => {
      gotoView('menu');
      await new Promise((done) => setTimeout(done, 300));
      const start = performance.now();
      gotoView('caja');
      await cajaLoading;
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      const shown = performance.now() - start;
      // A page without gridSettled() draws every card before cajaLoading settles.
      while (typeof gridSettled === 'function' && !gridSettled()) await new Promise((done) => setTimeout(done, 0));
      return [shown, performance.now() - start];
    }));
  }

  // One key every 120 ms, as a person types.
  const keys = [];
  for (let r = 0; r < rounds; r++) keys.push(...await timeKeystrokes(page, 'cajaSearch', text, 120));

  const scans = [];
  for (let r = 0; r < rounds; r++) {
    const code = codeOf(Math.floor(products / 2) + r);
    scans.push(await page.evaluate(async (digits) => {
      clearCart();
      const box = document.getElementById('cajaSearch');
      box.value = '';
      box.focus();
      await new Promise((done) => setTimeout(done, 200));
      const start = performance.now();
      for (const d of digits) {
        box.value += d;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((done) => setTimeout(done, 0));
      }
      const enter = performance.now();
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      const line = document.querySelector('#cartLines .cline');
      if (!line) throw new Error(`no cart line after scanning ${digits}`);
      return [performance.now() - start, performance.now() - enter];
    }, code));
  }

  const cards = await page.locator('#cajaGrid .pcard').count();
  console.log(`${products} products${ui ? ` (page from ${ui})` : ''}`);
  console.log(`till opening: first ${firstOpen.toFixed(0)} ms from the navigation; again ${stats(opens.map((o) => o[0]))}`);
  console.log(`  until every card of the grid is in: ${stats(opens.map((o) => o[1]))}`);
  console.log(`"${text}", ${keys.length} keystrokes:`);
  console.log(`  page work (handler + style + layout): ${stats(keys.map((k) => k[0]))}`);
  console.log(`  to the next frame drawn: ${stats(keys.map((k) => k[1]))}`);
  console.log(`scan of 13 digits and Enter, ${scans.length} scans:`);
  console.log(`  first digit to the frame with its line: ${stats(scans.map((s) => s[0]))}`);
  console.log(`  Enter to that frame: ${stats(scans.map((s) => s[1]))}`);
  console.log(`(one frame: 16.7 ms); cards drawn at the end: ${cards}`);
} finally {
  await browser.close();
  await api.close();
}
