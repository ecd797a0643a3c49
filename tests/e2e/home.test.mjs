// The home screen, the top bar and the bell: the tabs, menu entries and tiles each role gets,
// the day's figures and the drawer's state from the API, the notifications and their order,
// and the store chip for the administrator and for a cashier.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { addByName, modalShown, openCaja, toastSaid } from './support/caja.mjs';
import { openRestored, openTill, shownView, signIn } from './support/till.mjs';

useBrowser();

// Lupita (PIN 1234) administers the shop; Carlos (2222) sells and Tomás (3333) keeps the stock.
function withShop(body) {
  return withBusiness({ admin_name: 'Lupita' }, async (api) => {
    await api.user({ name: 'Carlos', username: 'carlos', pin: '2222', role: 'cajero' });
    await api.user({ name: 'Tomás', username: 'tomas', pin: '3333', role: 'inventarista' });
    await body(api);
  });
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
// Only what is on screen: elements hidden for the role are left out.
const shownTexts = (page, selector) => page.$$eval(selector, (els) =>
  els.filter((e) => e.checkVisibility()).map((e) => e.querySelector('b')?.textContent ?? e.textContent.trim()));

async function openAcct(page) {
  await page.click('.tb-user');
  await page.locator('#acctMenu:not([hidden])').waitFor();
}

const ROLES = [
  {
    who: 'administrator', pin: '1234', home: 'menu', chip: '👤 Lupita ▾',
    tabs: ['🏠 Inicio', '🛒 Venta', '📦 Inventario', '📊 Reportes', '🧾 Corte'],
    menu: ['⚙️ Configuración', '👥 Clientes', '🚪 Cerrar sesión'],
    tiles: ['Vender', 'Inventario', 'Reportes', 'Finanzas', 'Clientes', 'Cerrar caja', 'Configuración'],
    kpis: ['Ventas de hoy', 'Caja', 'Efectivo esperado', 'Por revisar'],
  },
  {
    who: 'cashier', pin: '2222', home: 'menu', chip: '👤 Carlos ▾',
    tabs: ['🏠 Inicio', '🛒 Venta', '🧾 Corte'],
    menu: ['👥 Clientes', '🚪 Cerrar sesión'],
    tiles: ['Vender', 'Finanzas', 'Clientes'],
    kpis: ['Ventas de hoy', 'Caja', 'Efectivo esperado'],
  },
  {
    who: 'stock keeper', pin: '3333', home: 'inventario', chip: '👤 Tomás ▾',
    tabs: ['📦 Inventario'],
    menu: ['🚪 Cerrar sesión'],
  },
];

for (const role of ROLES) {
  pageTest(`the ${role.who} gets the tabs, account menu and tiles of the role`, async ({ page }) => {
    await withShop(async (api) => {
      await openTill(page, api);
      await signIn(page, role.pin, role.home);
      assert.deepEqual(await texts(page, '#topbar .tb-tab'), role.tabs);
      assert.equal(await page.textContent('#topbar .tb-mark'), '🛒 POS');
      const lit = role.home === 'menu' ? '🏠 Inicio' : '📦 Inventario';
      assert.deepEqual(await texts(page, '#topbar .tb-tab.active'), [lit]);
      assert.equal(await page.getAttribute('#bellBtn', 'title'), 'Notificaciones');
      assert.equal((await page.textContent('.tb-user')).trim(), role.chip);

      await openAcct(page);
      assert.deepEqual(await texts(page, '#acctMenu > button'), role.menu);
      assert.equal(await page.textContent('#acctMenu .tb-foot'), 'Caja UI v18');
      // A click anywhere else closes the menu.
      await page.click(`#${role.home} .vbody`, { position: { x: 5, y: 5 } });
      await page.locator('#acctMenu[hidden]').waitFor({ state: 'attached' });

      if (!role.tiles) return;
      assert.deepEqual(await shownTexts(page, '#menuBody .tile'), role.tiles);
      assert.deepEqual(await shownTexts(page, '#homeKpis .kpi .label'), role.kpis);
    });
  });
}

pageTest('the highlighted tab follows the view: the till, the customers and the product sheet', async ({ page }) => {
  await withShop(async (api) => {
    const vid = await api.product({ name: 'Frijol', price_minor: 3000, initial_stock_milli: 20000 });
    await openRestored(page, api, { pin: '1234', view: 'menu' });
    // The shift question is answered for this browser session, so no dialog covers the till.
    await page.evaluate(() => sessionStorage.setItem('shiftGate', 'skip'));
    await page.click('#topbar .tb-tab >> text=🛒 Venta');
    await page.locator('#caja.view.active').waitFor();
    assert.deepEqual(await texts(page, '#topbar .tb-tab.active'), ['🛒 Venta']);

    await openAcct(page);
    await page.click('#acctMenu >> text=👥 Clientes');
    await page.locator('#clientes.view.active').waitFor();
    assert.deepEqual(await texts(page, '#topbar .tb-tab.active'), ['🏠 Inicio']);

    await page.evaluate((id) => showFicha(id), vid);
    await page.locator('#ficha.view.active').waitFor();
    assert.deepEqual(await texts(page, '#topbar .tb-tab.active'), ['📦 Inventario']);
  });
});

const kpi = (page, id) => page.evaluate((k) => {
  const card = document.getElementById(k);
  return {
    value: card.querySelector('.value').textContent,
    caption: card.querySelector('.caption').textContent,
    tone: ['ok', 'warn'].find((c) => card.classList.contains(c)) ?? '',
  };
}, id);

// Opens the home screen in the administrator's session, restored as after a reload, and waits
// until the day's sales and the drawer's state are drawn.
async function openHome(page, api) {
  await openRestored(page, api, { pin: '1234', view: 'menu' });
  await page.waitForFunction(() => ['kpiVentas', 'kpiCaja'].every((id) =>
    document.querySelector(`#${id} .value`).textContent !== '—'));
}

pageTest('the day figures: sales and tickets from the API, the drawer closed, then open with its cash', async ({ page }) => {
  await withShop(async (api) => {
    const vid = await api.product({ name: 'Arroz', price_minor: 2550, initial_stock_milli: 50000 });
    const sell = (units, method) => api.ok('POST', '/api/sales', {
      token: api.token,
      body: { items: [{ variant_id: vid, qty_milli: units * 1000 }], payments: [{ method, amount_minor: units * 2550 }] },
    });

    await openHome(page, api);
    assert.deepEqual(await kpi(page, 'kpiVentas'), { value: '$0.00', caption: 'Aún sin ventas', tone: '' });
    assert.deepEqual(await kpi(page, 'kpiCaja'), { value: 'Cerrada', caption: 'ábrela para vender', tone: 'warn' });
    assert.deepEqual(await kpi(page, 'kpiEsperado'), { value: '—', caption: 'fondo + ventas ± movimientos en efectivo', tone: '' });

    await sell(1, 'card');
    await openHome(page, api);
    assert.deepEqual(await kpi(page, 'kpiVentas'), { value: '$25.50', caption: '1 ticket', tone: '' });
    assert.equal((await kpi(page, 'kpiCaja')).value, 'Cerrada');

    const shift = await api.ok('POST', '/api/shift/open', { token: api.token, body: { fondo_minor: 50000 } });
    await sell(2, 'cash');
    await sell(3, 'card');
    await openHome(page, api);
    assert.deepEqual(await kpi(page, 'kpiVentas'), { value: '$153.00', caption: '3 tickets', tone: '' });
    const since = await page.evaluate((ms) =>
      new Date(ms).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' }), shift.abierto_desde_ms);
    assert.match(since, /\d\d:\d\d/);
    assert.deepEqual(await kpi(page, 'kpiCaja'), { value: 'Abierta', caption: `desde ${since}`, tone: 'ok' });
    // The float and the shift's cash sale; the card sale before and after is not cash.
    assert.equal((await kpi(page, 'kpiEsperado')).value, '$551.00');

    // A sale paid by two methods is one ticket.
    await api.ok('POST', '/api/sales', {
      token: api.token,
      body: { items: [{ variant_id: vid, qty_milli: 2000 }], payments: [
        { method: 'cash', amount_minor: 2000 }, { method: 'card', amount_minor: 3100 }] },
    });
    await openHome(page, api);
    assert.deepEqual(await kpi(page, 'kpiVentas'), { value: '$204.00', caption: '4 tickets', tone: '' });
  });
});

pageTest('a cashier\'s home asks nothing it would be refused; a forbidden view says so and the toast stays', async ({ page }) => {
  await withShop(async (api) => {
    const refused = [];
    page.on('response', (r) => {
      if (r.status() === 403) refused.push(new URL(r.url()).pathname);
    });
    await openRestored(page, api, { pin: '2222', view: 'config' });
    await page.waitForFunction(() => document.querySelector('#kpiCaja .value').textContent === 'Cerrada');
    await page.waitForFunction(() => document.getElementById('storeName'));
    assert.equal(await page.textContent('#toast'), 'No tienes permiso para esa sección');
    assert.equal((await kpi(page, 'kpiVentas')).value, '—');
    assert.deepEqual(refused, []);
  });
});

pageTest('the next user\'s home never shows the figures of the one who signed out', async ({ page }) => {
  await withShop(async (api) => {
    const vid = await api.product({ name: 'Arroz', price_minor: 2550, initial_stock_milli: 50000 });
    await api.ok('POST', '/api/sales', {
      token: api.token,
      body: { items: [{ variant_id: vid, qty_milli: 1000 }], payments: [{ method: 'cash', amount_minor: 2550 }] },
    });
    await openHome(page, api);
    assert.equal((await kpi(page, 'kpiVentas')).value, '$25.50');
    await page.click('.tb-user');
    await page.click('#acctMenu [data-act="logout"]');
    await page.locator('#login.view.active').waitFor();
    // The cashier's shift status is held back (the offline script stays out, so the hold sees
    // the call): what the home shows meanwhile is not Lupita's.
    let release;
    const held = new Promise((done) => (release = done));
    await page.route('**/api/shift/status', async (route) => {
      await held;
      await route.continue();
    });
    await signIn(page, '2222');
    assert.deepEqual(await page.$$eval('#homeKpis .value', (v) => v.map((e) => e.textContent)), ['—', '—', '—', '—']);
    release();
    await page.waitForFunction(() => document.querySelector('#kpiCaja .value').textContent === 'Cerrada');
    assert.equal((await kpi(page, 'kpiVentas')).value, '—');
  });
}, { context: { serviceWorkers: 'block' } });

const bellDot = (page) => page.evaluate(() => {
  const dot = document.getElementById('bellDot');
  return dot.hidden ? null : dot.textContent;
});

async function openBell(page) {
  await page.click('#bellBtn');
  await page.locator('#notifPanel:not([hidden])').waitFor();
}

// Read in the same task that finds the panel shown: a row's innerText is only laid out (with
// its spaces) while the panel is.
const notifRows = async (page) => (await page.waitForFunction(() => {
  const panel = document.getElementById('notifPanel');
  if (!panel?.checkVisibility()) return null;
  return [...panel.querySelectorAll('.tb-notif')].map((r) => r.innerText.replace(/\s+/g, ' ').trim());
})).jsonValue();

pageTest('the bell: low stock, then held sales and expiry in order; discontinued products only on the home badge', async ({ page }) => {
  await withShop(async (api) => {
    await api.product({ name: 'Harina', price_minor: 2000, initial_stock_milli: 50000 });
    await api.product({ name: 'Sal', price_minor: 1200, initial_stock_milli: 3000 });
    const old = await api.product({ name: 'Refresco viejo', price_minor: 1500, initial_stock_milli: 1000 });
    await api.ok('POST', `/api/products/${old}/discontinue`, { body: { discontinued: true }, token: api.token });
    await api.product({
      name: 'Yogur', price_minor: 1800, initial_stock_milli: 40000,
      expires_ms: Date.now() + 2 * 86_400_000, expiry_qty_milli: 40000,
    });

    await openHome(page, api);
    // Expiry is off: the yogurt is not listed, the discontinued soda is not in the bell.
    await page.waitForFunction(() => document.getElementById('bellDot').textContent === '1');
    await openBell(page);
    assert.equal(await page.textContent('#notifPanel .tb-phead'), '🔔 Notificaciones');
    assert.deepEqual(await notifRows(page), ['⚠️ 1 producto con stock bajo Revisa el inventario']);
    await page.waitForFunction(() => document.getElementById('kpiLow').querySelector('.value').textContent === '⚠️ 2');
    assert.deepEqual(await kpi(page, 'kpiLow'), { value: '⚠️ 2', caption: 'productos con stock bajo', tone: 'warn' });
    assert.equal(await page.textContent('#homeInvSub'), '⚠️ 2 con stock bajo');

    // Choosing the entry closes the panel and opens the inventory.
    await page.click('#notifPanel .tb-notif');
    await page.locator('#inventario.view.active').waitFor();
    assert.equal(await page.locator('#notifPanel:not([hidden])').count(), 0);

    // With expiry on and a sale held at the till the three entries come in order.
    const { features } = await api.ok('GET', '/api/config');
    await api.configure({ features: { ...features, expiry: true } });
    await openCaja(page, api);
    await addByName(page, 'Harina');
    await page.click('[data-act="cart-hold"]');
    await page.waitForFunction(() => document.getElementById('bellDot').textContent === '3');
    await openBell(page);
    await page.waitForFunction(() => document.querySelectorAll('#notifPanel .tb-notif').length === 3);
    assert.deepEqual(await notifRows(page), [
      '⏸️ 1 cuenta en espera Toca para retomarlas',
      '⚠️ 1 producto con stock bajo Revisa el inventario',
      '⏰ 1 producto por caducar o vencido Revisa las caducidades',
    ]);
    await page.click('#notifPanel .tb-notif >> nth=0');
    await page.locator('#modal >> text=Cuentas en espera ⏸️').waitFor();
    assert.equal(await page.locator('#notifPanel:not([hidden])').count(), 0);
  });
});

pageTest('an empty bell says so and shows no dot', async ({ page }) => {
  await withShop(async (api) => {
    await api.product({ name: 'Harina', price_minor: 2000, initial_stock_milli: 50000 });
    await openHome(page, api);
    await page.waitForFunction(() => document.querySelector('#kpiLow .value').textContent === '✓ 0');
    assert.equal(await bellDot(page), null);
    await openBell(page);
    assert.equal(await page.textContent('#notifPanel .tb-none'), '✓ Sin novedades por ahora');
    assert.deepEqual(await kpi(page, 'kpiLow'), { value: '✓ 0', caption: 'productos con stock bajo', tone: '' });
    assert.equal(await page.textContent('#homeInvSub'), 'Productos y stock');
    // The account menu closes the bell and the bell the account menu.
    await openAcct(page);
    assert.equal(await page.locator('#notifPanel:not([hidden])').count(), 0);
    await openBell(page);
    assert.equal(await page.locator('#acctMenu:not([hidden])').count(), 0);
  });
});

const storeRows = (page) => page.$$eval('#modal .store-row', (rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));

pageTest('the administrator creates a store in the chip dialog and switches to it', async ({ page }) => {
  await withShop(async (api) => {
    await openHome(page, api);
    await page.waitForFunction(() => document.getElementById('storeChip').textContent.includes('▾'));
    const main = (await api.ok('GET', '/api/stores', { token: api.token })).find((s) => s.is_current);
    assert.equal(await page.textContent('#storeName'), main.name);
    assert.equal(await page.$eval('#storeChip', (c) => getComputedStyle(c).cursor), 'pointer');

    await page.click('#storeChip');
    await page.locator('#modal >> text=Sucursales').waitFor();
    assert.equal(await page.textContent('#modal .desc'), 'La sucursal actual determina el stock, las ventas y los ajustes de esta caja.');
    assert.deepEqual(await storeRows(page), [`🏪 ${main.name} Sucursal principal ✓ Actual`]);

    await page.click('#modal .store-add');
    await toastSaid(page, 'Escribe el nombre');
    await page.fill('#storeNewName', '  Bodega Norte ');
    await page.fill('#storeNewAddr', '   ');
    const [created] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST' && r.url().endsWith('/api/stores')),
      page.click('#modal .store-add'),
    ]);
    assert.deepEqual(JSON.parse(created.request().postData()), { name: 'Bodega Norte', address: null });
    await toastSaid(page, 'Sucursal creada');
    await page.locator('#modal .store-row >> text=Bodega Norte').waitFor();
    assert.deepEqual(await storeRows(page), [`🏪 ${main.name} Sucursal principal ✓ Actual`, '🏪 Bodega Norte Cambiar']);

    await page.click('#modal .store-row >> text=Cambiar');
    await toastSaid(page, 'Sucursal cambiada ✓');
    assert.equal(await modalShown(page), false);
    assert.equal(await page.textContent('#storeName'), 'Bodega Norte');
    const stores = await api.ok('GET', '/api/stores', { token: api.token });
    assert.deepEqual(stores.filter((s) => s.is_current).map((s) => s.name), ['Bodega Norte']);
  });
});

pageTest('a cashier sees the store dimmed and cannot switch it', async ({ page }) => {
  await withShop(async (api) => {
    await openRestored(page, api, { pin: '2222', view: 'menu' });
    await page.waitForFunction(() => document.getElementById('storeName')?.textContent.length > 1);
    const chip = await page.$eval('#storeChip', (c) => ({ text: c.textContent, opacity: getComputedStyle(c).opacity }));
    assert.equal(chip.opacity, '0.7');
    assert.ok(!chip.text.includes('▾'));
    await page.click('#storeChip');
    await toastSaid(page, 'Solo el administrador puede cambiar de sucursal');
    assert.equal(await modalShown(page), false);
    assert.equal(await shownView(page), 'menu');
  });
});
