// Receipts printed on their own after a sale, as a shop has it: the page inside the desktop
// program (zelmor-pos, here without its window) printing through a CUPS scheduler of the test's
// own, whose queue writes every job to a file. With "Imprimir el ticket automáticamente al
// cobrar" on and a printer chosen, each confirmed sale prints its receipt once; a refused sale,
// a receipt shown again and the setting off print nothing; a stopped queue is told to the
// cashier and prints nothing later.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { pageTest, useBrowser } from './support/browser.mjs';
import { Api, freePort } from './support/api.mjs';
import { addByName, openCaja, toastSaid } from './support/caja.mjs';

useBrowser();

const here = dirname(fileURLToPath(import.meta.url));
const POS_API = resolve(process.env.POS_API || join(here, '../../build/test/src/programs/pos-api'));
// The desktop program is built beside pos-api.
const ZELMOR_POS = join(dirname(POS_API), 'zelmor-pos');
const TEST_CUPSD = join(here, '../shell/test_cupsd.sh');
const COBRAR = '#modal [data-act="pay-confirm"]';
const PRINTER = { name: 'Ticketera', enabled: true, cut: true, drawer: true, narrow: false, codepage: 'cp850' };

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function until(what, check, ms = 20_000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    if (await check()) return;
  }
  throw new Error(`${what}: not within ${ms} ms`);
}

let dir = null;
let cupsd = null;
let cupsEnv = null;
let jobs = null;
let shop = null;

const cups = (tool, ...args) => execFileSync(tool, args, { env: cupsEnv, encoding: 'utf8' });

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'zelmor-e2e-print-'));
  jobs = join(dir, 'jobs');
  await mkdir(jobs);
  const cupsPort = await freePort();
  cupsEnv = { ...process.env, CUPS_SERVER: `127.0.0.1:${cupsPort}` };
  cupsd = spawn(TEST_CUPSD, [join(dir, 'cups'), String(cupsPort)], { stdio: 'ignore' });
  await until('cupsd', () => {
    try {
      return cups('lpstat', '-r').includes('is running');
    } catch {
      return false;
    }
  });
  cups('lpadmin', '-p', 'Ticketera', '-E', '-v', `capture:${jobs}`);

  // zelmor-pos in the place of pos-api: the same API with the desktop program's print routes.
  shop = new Api(dir, {});
  const port = await freePort();
  const env = { ...cupsEnv, CAJA_DB: join(dir, 'pos.db'), HOME: dir };
  for (const name of ['CAJA_UI_DIR', 'BUSINESS_NAME', 'BUSINESS_GIRO', 'BRAND_COLOR', 'SEED_ADMIN_NAME',
    'SEED_ADMIN_PIN', 'POS_ALLOWED_ORIGINS', 'POS_ALLOWED_HOSTS', 'POS_UPDATE_URL']) delete env[name];
  shop.child = spawn(ZELMOR_POS, ['--headless', '--port', String(port)], { env, stdio: 'ignore' });
  shop.url = `http://127.0.0.1:${port}`;
  await until('zelmor-pos', async () => (await fetch(`${shop.url}/api/health`).catch(() => null))?.ok);
  await shop.bootstrap({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita', admin_pin: '1234' });
  await shop.product({ name: 'Chicle', price_minor: 100, initial_stock_milli: 500000 });
});

after(async () => {
  await shop?.stop();
  // The scheduler writes its state as it stops: its folder is removed once it is gone.
  if (cupsd && cupsd.exitCode === null && cupsd.signalCode === null) {
    const gone = new Promise((done) => cupsd.once('exit', done));
    cupsd.kill('SIGTERM');
    await gone;
  }
  if (dir) await rm(dir, { recursive: true, force: true });
});

// The receipts the queue printed, in the order of their jobs.
async function printed() {
  const names = (await readdir(jobs)).filter((n) => /^job-\d+\.bin$/.test(n));
  names.sort((a, b) => Number(a.match(/\d+/)[0]) - Number(b.match(/\d+/)[0]));
  return Promise.all(names.map((n) => readFile(join(jobs, n), 'latin1')));
}

// One Chicle sold through the pay dialog; the sale's answer.
async function sell(page) {
  await page.evaluate(() => cajaLoading);
  await addByName(page, 'Chicle');
  await page.click('#payBtn');
  await page.locator(COBRAR).waitFor();
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/sales'),
    page.click(COBRAR),
  ]);
  return response;
}

pageTest('each confirmed sale prints its receipt once on its own; a refused sale, a receipt shown again and the setting off print nothing', async ({ page }) => {
  await openCaja(page, shop, { mode: 'touch' });
  const setPrinter = (printer) => page.evaluate((p) => saveTermCfg({ input_mode: 'touch', printer: p }), printer);
  await setPrinter(PRINTER);

  const first = await (await sell(page)).json();
  await page.locator('#modal h3', { hasText: `✅ Venta ${first.folio}` }).waitFor();
  await toastSaid(page, 'Ticket impreso ✓');
  await until('the first receipt', async () => (await printed()).length === 1);
  const [receipt] = await printed();
  assert.ok(receipt.includes(first.folio), receipt);
  assert.ok(receipt.endsWith('\x1b\x70\x00\x19\xfa\x1d\x56\x42\x00'), 'drawer pulse and cut at the end');

  // The receipt shown again, back from the sale note: nothing more is printed.
  await page.click('#modal [data-act="sale-note"]');
  await page.click('#modal [data-act="note-close"]');
  await page.locator('#modal h3', { hasText: `✅ Venta ${first.folio}` }).waitFor();
  await page.click('#modal [data-act="new-sale"]');

  // A sale the API refuses prints nothing; the next one prints once.
  await page.route('**/api/sales', (route) => route.fulfill({ status: 409, contentType: 'text/plain; charset=utf-8', body: 'no hay turno abierto' }));
  const refused = await sell(page);
  assert.equal(refused.status(), 409);
  await toastSaid(page, 'Error: no hay turno abierto');
  await page.unroute('**/api/sales');
  await page.click('#modal [data-act="close-modal"]');
  const second = await (await sell(page)).json();
  await toastSaid(page, 'Ticket impreso ✓');
  await until('the second receipt', async () => (await printed()).length === 2);
  assert.ok((await printed())[1].includes(second.folio));
  await page.click('#modal [data-act="new-sale"]');

  // The setting off: the sale goes through and nothing is printed.
  await setPrinter({ ...PRINTER, enabled: false });
  const third = await sell(page);
  assert.equal(third.status(), 200);
  await page.locator('#modal h3', { hasText: '✅ Venta' }).waitFor();
  await sleep(1500);
  assert.equal((await printed()).length, 2);
  assert.equal(cups('lpstat', '-o').trim(), '');
});

pageTest('a stopped queue is told to the cashier at once and prints nothing once it runs again', async ({ page }) => {
  await openCaja(page, shop, { mode: 'touch' });
  await page.evaluate((p) => saveTermCfg({ input_mode: 'touch', printer: p }), PRINTER);
  const before = (await printed()).length;
  cups('cupsdisable', 'Ticketera');
  try {
    const sale = await sell(page);
    assert.equal(sale.status(), 200);
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith(
      'Impresora: no se pudo imprimir: la impresora está detenida o desconectada — detalle: '));
    assert.equal(cups('lpstat', '-o').trim(), '');
  } finally {
    cups('cupsenable', 'Ticketera');
  }
  await sleep(1500);
  assert.equal((await printed()).length, before);
  // No browser print dialog opened in its place: the receipt dialog is still the sale's.
  assert.equal(await page.locator('iframe').count(), 0);
});
