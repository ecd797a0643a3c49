// A charge the network gets in the way of, over a real server: an answer lost after the sale
// was recorded, an answer held past the page's wait, a reload with the charge unconfirmed. Each
// is sent again with its key and makes one sale. And every sale in a shift: once a shift is
// closed, here or in another session, the next sale asks to open one.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { addByName, card, cartLines, modalShown, openCaja, toastSaid } from './support/caja.mjs';

useBrowser();

// The offline script stays out: the page's own calls are the ones routed here.
const chargeTest = (name, body, options = {}) =>
  pageTest(name, body, { ...options, context: { serviceWorkers: 'block' } });

let server = null;

before(async () => {
  server = await startApi();
  await server.bootstrap({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita', admin_pin: '1234' });
  await server.product({ name: 'Refresco Cola', price_minor: 11600, category: 'Bebidas', initial_stock_milli: 500000 });
  await server.product({ name: 'Chicle', price_minor: 100, category: 'Dulces', initial_stock_milli: 500000 });
  await server.user({ name: 'Beto', username: 'beto', pin: '5678', role: 'cajero' });
});
after(() => server?.close());

const COBRAR = '#modal [data-act="pay-confirm"]';
const RETRY = '#modal [data-act="pay-retry"]';
const FAILED = 'No se pudo confirmar el cobro. Reintenta: no se cobrará dos veces.';

const sales = async () => (await server.ok('GET', '/api/reports?period=today', { token: server.token })).ventas;

async function payFor(page, name) {
  await page.evaluate(() => cajaLoading);
  await addByName(page, name);
  await page.click('#payBtn');
  await page.locator(COBRAR).waitFor();
}

const failedShown = (page) => page.locator(`#chargeMsg:text-is("${FAILED}")`).waitFor({ timeout: 30_000 });

chargeTest('an answer lost after the sale was recorded: "Reintentar" sends the same key, one sale, its receipt once', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  const before = await sales();
  await payFor(page, 'Refresco Cola');
  const sent = [];
  let first = null;
  await page.route('**/api/sales', async (route) => {
    sent.push(route.request().postDataJSON());
    if (first) return route.continue();
    // The server records the sale; the answer never reaches the page.
    first = await (await route.fetch()).json();
    await route.abort('connectionreset');
  });
  await page.click(COBRAR);
  await failedShown(page);
  assert.equal((await sales()).length, before.length + 1);
  assert.equal((await cartLines(page)).length, 1);

  await page.click(RETRY);
  await page.locator('#tkChange').waitFor();
  assert.equal(await page.textContent('#modal h3'), `✅ Venta ${first.folio}`);
  assert.equal(sent.length, 2);
  assert.equal(sent[1].idempotency_key, sent[0].idempotency_key);
  const after = await sales();
  assert.equal(after.length, before.length + 1);
  assert.deepEqual(after.filter((s) => s.id === first.sale_id).length, 1);
  // The receipt is shown once; "Nueva venta" leaves nothing pending.
  await page.click('#modal [data-act="new-sale"]');
  assert.equal(await modalShown(page), false);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pendingSale')), null);
  await page.unroute('**/api/sales');
});

chargeTest('an answer held past 15 s: "Procesando cobro…", then the retry; sent again, still one sale', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  const before = await sales();
  await payFor(page, 'Chicle');
  let held = 0;
  await page.route('**/api/sales', async (route) => {
    if (held++ > 0) return route.continue();
    // Recorded at once, answered after 20 s: the page has stopped waiting by then.
    const res = await route.fetch();
    await new Promise((done) => setTimeout(done, 20_000));
    await route.fulfill({ response: res }).catch(() => {});
  });
  const clickedAt = Date.now();
  await page.click(COBRAR);
  assert.equal(await page.textContent(COBRAR), 'Procesando cobro…');
  assert.equal(await page.isDisabled(COBRAR), true);
  // Closing the dialog keeps the charge: COBRAR shows it still in flight.
  await page.click('#modal [data-act="close-modal"]');
  await page.click('#payBtn');
  assert.equal(await page.textContent('#chargeMsg'), 'Procesando cobro…');
  await failedShown(page);
  assert.ok(Date.now() - clickedAt >= 14_000, 'the page waited its 15 s');
  assert.equal((await sales()).length, before.length + 1);

  await page.click(RETRY);
  await page.locator('#tkChange').waitFor();
  assert.equal(held, 2);
  assert.equal((await sales()).length, before.length + 1);
  await page.click('#modal [data-act="new-sale"]');
  await page.unroute('**/api/sales');
}, { timeout: 180_000 });

chargeTest('a reload with a charge unconfirmed brings its cart back and offers to confirm it before anything else', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  const before = await sales();
  await payFor(page, 'Refresco Cola');
  // The call never reaches the server.
  await page.route('**/api/sales', (route) => route.abort('connectionreset'));
  await page.click(COBRAR);
  await failedShown(page);
  const { key } = JSON.parse(await page.evaluate(() => sessionStorage.getItem('pendingSale')));
  await page.unroute('**/api/sales');

  await page.reload();
  await page.evaluate(() => booting);
  await page.evaluate(() => cajaLoading);
  await failedShown(page);
  assert.equal(await page.textContent('#modal h3'), 'Cobrar $116.00');
  assert.deepEqual((await cartLines(page)).length, 1);
  // Nothing else is sold first: a product tapped shows the charge again, the cart unchanged.
  await page.click('#modal [data-act="close-modal"]');
  await card(page, 'Chicle').click();
  await failedShown(page);
  assert.equal((await cartLines(page)).length, 1);

  // On the window's smallest size too, the retry is in view.
  await page.setViewportSize({ width: 900, height: 600 });
  const box = await page.locator(RETRY).boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= 600 && box.x + box.width <= 900);
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/sales'),
    page.click(RETRY),
  ]);
  assert.equal(res.request().postDataJSON().idempotency_key, key);
  await page.locator('#tkChange').waitFor();
  assert.equal((await sales()).length, before.length + 1);
  await page.click('#modal [data-act="new-sale"]');
  assert.equal((await cartLines(page)).length, 0);
});

chargeTest('a charge kept by one cashier and retried by the next is named, not charged again, with the change owed and its ticket to reprint', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  const before = await sales();
  await payFor(page, 'Refresco Cola');
  // $200 in cash for $116.00: the customer is owed $84.00.
  await page.click('#modal [data-act="pay-set"][data-cents="20000"]');
  let first = null;
  await page.route('**/api/sales', async (route) => {
    if (first) return route.continue();
    first = await (await route.fetch()).json();
    await route.abort('connectionreset');
  });
  await page.click(COBRAR);
  await failedShown(page);
  const kept = JSON.parse(await page.evaluate(() => sessionStorage.getItem('pendingSale')));
  assert.equal(kept.user.name, 'Lupita');

  // Lupita signs out; Beto signs in on the same till, which offers him the kept charge.
  await page.evaluate(() => logout());
  await page.locator('#login.view.active').waitFor();
  await page.evaluate(() => ['5', '6', '7', '8'].forEach((k) => lpress(k)));
  await page.waitForFunction(() => currentUser?.name === 'Beto');
  await page.evaluate(() => gotoView('caja'));
  await failedShown(page);
  assert.equal(await page.textContent('#chargeBy'), 'Cobro enviado por Lupita');
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/sales'),
    page.click(RETRY),
  ]);
  assert.equal(res.status(), 409);
  assert.equal(res.request().postDataJSON().idempotency_key, kept.key);
  await page.locator('#modal h3:text-is("Cobro ya registrado")').waitFor();
  assert.equal(await page.textContent('#chargeMsg'),
    `Esta venta ya se registró (folio ${first.folio}, $116.00) con otro usuario`);
  assert.equal(first.change, '$84.00');
  assert.equal(await page.textContent('#tkChange'), '$84.00');
  assert.equal((await sales()).length, before.length + 1);
  assert.equal((await cartLines(page)).length, 0);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pendingSale')), null);
  // On the window's smallest size the whole answer and its buttons are in view.
  await page.setViewportSize({ width: 900, height: 600 });
  const REPRINT = '#modal [data-act="charge-reprint"]';
  for (const sel of ['#chargeMsg', '#tkChange', REPRINT, '#modal [data-act="close-modal"]']) {
    const box = await page.locator(sel).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 600 && box.x + box.width <= 900, sel);
  }
  // The reprint prints that sale's receipt, as the first answer gave it, on this till's printer.
  await page.evaluate(() => saveTermCfg({ ...termCfg(), printer: { name: 'Termica', enabled: true } }));
  const printed = [];
  await page.route('**/api/print/ticket', (route) => {
    printed.push(route.request().postDataJSON());
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
  });
  assert.equal(await page.textContent(REPRINT), '🖨️ Reimprimir ticket');
  await page.click(REPRINT);
  await toastSaid(page, 'Ticket impreso ✓');
  assert.deepEqual(printed.map((p) => [p.printer, p.lines]), [['Termica', first.ticket]]);
  assert.ok(first.ticket.some((l) => l.includes(first.folio)));
  await page.click('#modal [data-act="close-modal"]');
  await page.unroute('**/api/sales');
  await page.unroute('**/api/print/ticket');
});

// The till with the shift question left to the page (no answer kept for the session).
async function openTill(page) {
  const login = await server.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } });
  await page.addInitScript((t) => {
    localStorage.setItem('pos_token', t);
    localStorage.setItem('lastView', 'caja');
    localStorage.setItem('posTerminal', JSON.stringify({ input_mode: 'touch' }));
  }, login.token);
  await page.goto(`${server.url}/`);
  await page.evaluate(() => booting);
}

const gateShown = (page) => page.locator('#modal .gate h3:text-is("Abrir turno 🔓")').waitFor();

chargeTest('after a close, here or in another session, the next sale asks to open a shift first', async ({ page }) => {
  await openTill(page);
  await gateShown(page);
  await page.click('#modal [data-pad] [data-key="5"]');
  await page.click('#modal [data-act="gate-open"]');
  await toastSaid(page, 'Turno abierto 🟢');
  await payFor(page, 'Chicle');
  await page.click(COBRAR);
  await page.locator('#tkChange').waitFor();
  await page.click('#modal [data-act="new-sale"]');

  // Closed on this till: the cash count, then back to the till.
  await page.evaluate(() => gotoView('arqueo'));
  await page.click('[data-act="arq-close"]');
  await page.click('#closeShiftBtn');
  await page.locator('.arq-banner').waitFor();
  assert.equal(await page.evaluate(() => sessionStorage.getItem('shiftGate')), null);
  await page.evaluate(() => gotoView('caja'));
  await gateShown(page);
  await page.click('#modal [data-act="gate-open"]');
  await toastSaid(page, 'Turno abierto 🟢');

  // Closed in another session while the till stays open: COBRAR asks instead of charging.
  await server.ok('POST', '/api/shift/close', { body: { contado_minor: 0 }, token: server.token });
  await page.evaluate(() => cajaLoading);
  await addByName(page, 'Chicle');
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/sales') posts.push(r);
  });
  await page.click('#payBtn');
  await gateShown(page);
  assert.deepEqual(posts, []);
  const status = await server.ok('GET', '/api/shift/status', { token: server.token });
  assert.equal(status.abierto, false);

  // The home screen agrees with the server.
  await page.click('#modal [data-act="gate-skip"]');
  await page.evaluate(() => gotoView('menu'));
  await page.locator('#kpiCaja').waitFor();
  await page.waitForFunction(() => document.getElementById('kpiCaja').textContent.includes('Cerrada'));
});
