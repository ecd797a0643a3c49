// The page at the desktop program's minimum window (900 x 600) and at its own size (1100 x 720),
// over the largest starter catalogue: the cart reads its lines (names whole, broken only between
// words, four lines with a customer and five without, the totals and COBRAR in place, bundle and gift
// rows reachable; with eight lines and a customer its header whole and clear of every line and
// the newest line in view), and every dialog and screen action the suite reaches shows its confirm
// button inside the window without the page scrolling.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { card, modalShown, openCaja, search, toastSaid } from './support/caja.mjs';
import { openInventario, openTab } from './support/inventory.mjs';
import { openConfig } from './support/till.mjs';

useBrowser();

const SIZES = [{ width: 900, height: 600 }, { width: 1100, height: 720 }];
const CUSTOMER = 'Doña Rosa Hernández de la Garza';

let shop = null;
let pieces = [];   // the five products sold by the piece with the longest names, in stock
let eight = [];    // eight products sold by the piece, in catalogue order
let weighed = null;
let saleId = '';

before(async () => {
  shop = await startApi();
  await shop.bootstrap({ business_name: 'Abarrotes Lupita', giro: 'abarrotes', admin_name: 'Lupita' });
  const { features } = await shop.ok('GET', '/api/config');
  await shop.configure({ features: { ...features, expiry: true } });
  const catalogs = await shop.ok('GET', '/api/catalogs', { token: shop.token });
  const largest = catalogs.reduce((a, b) => (b.count > a.count ? b : a));
  await shop.ok('POST', '/api/catalogs/import', { body: { key: largest.key }, token: shop.token });
  const list = await shop.ok('GET', '/api/products', { token: shop.token });
  for (const p of list) {
    await shop.ok('POST', '/api/inventory/adjust', {
      body: { variant_id: p.variant_id, delta_milli: 50_000, reason: 'restock' }, token: shop.token,
    });
  }
  pieces = list.filter((p) => p.sold_by === 'piece').sort((a, b) => b.name.length - a.name.length).slice(0, 5);
  weighed = list.find((p) => p.sold_by === 'weight');
  eight = list.filter((p) => p.sold_by === 'piece').slice(0, 8);
  assert.ok(pieces.length === 5 && weighed, 'the template has five pieces and a weighed product');
  // A bundle on the first line and a gift for the second, so the list ends with both rows.
  await shop.ok('POST', '/api/promos', { token: shop.token, body: {
    name: 'Dos por menos', kind: 'bundle', target_variant_id: pieces[0].variant_id,
    config: { qty: 2, bundle_price_minor: Math.max(1, pieces[0].price_minor * 2 - 100) },
  } });
  await shop.ok('POST', '/api/promos', { token: shop.token, body: {
    name: 'Regalo de la casa', kind: 'gift', target_variant_id: pieces[1].variant_id,
    config: { buy_qty_milli: 1000, gift_variant_id: pieces[2].variant_id, gift_qty_milli: 1000 },
  } });
  await shop.ok('POST', '/api/customers', { token: shop.token, body: { name: CUSTOMER, phone: '5512345678' } });
  const sale = await shop.ok('POST', '/api/sales', { token: shop.token, body: {
    items: [{ variant_id: pieces[3].variant_id, qty_milli: 1000 }],
    payments: [{ method: 'cash', amount_minor: pieces[3].price_minor }],
  } });
  saleId = sale.sale_id;
});
after(() => shop?.close());

// The box of the element, and whether it lies wholly inside the viewport and is the element
// found at its own centre (nothing covers it).
function shownAt(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    const inside = r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 &&
      r.right <= window.innerWidth && r.bottom <= window.innerHeight;
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { inside, covered: !(top && (top === el || el.contains(top))) };
  });
}

// The page itself never scrolls: what does not fit scrolls inside a dialog or a screen's body.
const pageScrolls = (page) => page.evaluate(() => {
  const root = document.scrollingElement;
  return root.scrollHeight > window.innerHeight + 1 || root.scrollWidth > window.innerWidth + 1;
});

async function fitsWindow(page, selector, what) {
  assert.deepEqual(await shownAt(page, selector), { inside: true, covered: false }, `${what}: ${selector}`);
  assert.equal(await pageScrolls(page), false, `${what}: the page scrolls`);
}

// The cart's lines: how many lie wholly inside the list's box, and per name its width, its
// number of lines, its wrap rules, its title, and the words that a line break cuts in two.
const cartFigures = (page) => page.evaluate(() => {
  const list = document.getElementById('cartLines').getBoundingClientRect();
  const lines = [...document.querySelectorAll('#cartLines .cline')];
  const inside = lines.filter((l) => {
    const r = l.getBoundingClientRect();
    return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5;
  }).length;
  const names = lines.map((l) => {
    const el = l.querySelector('.cl-name');
    const style = getComputedStyle(el);
    const cut = [];
    const text = el.firstChild;
    const range = document.createRange();
    for (const m of text.textContent.matchAll(/\S+/g)) {
      range.setStart(text, m.index);
      range.setEnd(text, m.index + m[0].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) cut.push(m[0]);
    }
    // Whole: the box holds all of its text, and no box around it up to the line clips it.
    const box = el.getBoundingClientRect();
    let clipped = el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1 ||
      style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none';
    for (let a = el.parentElement; a && a !== l.parentElement; a = a.parentElement) {
      const r = a.getBoundingClientRect();
      if (getComputedStyle(a).overflow !== 'visible' &&
          (box.top < r.top - 0.5 || box.bottom > r.bottom + 0.5 || box.right > r.right + 0.5)) clipped = true;
    }
    return {
      width: box.width,
      whole: !clipped,
      wrap: `${style.overflowWrap} ${style.wordBreak}`,
      title: el.title === text.textContent,
      cut,
    };
  });
  const steppers = [...document.querySelectorAll('#cartLines .stepper button')].map((b) => b.offsetHeight);
  return { count: lines.length, inside, names, steppers };
});

for (const size of SIZES) {
  pageTest(`${size.width} x ${size.height}: five cart lines show without a customer and four with one, names whole and broken only between words, the totals and COBRAR in place, the bundle and gift rows reachable`, async ({ page }) => {
    await page.setViewportSize(size);
    await openCaja(page, shop, { mode: 'touch' });
    for (const p of pieces) {
      await search(page, p.name);
      await card(page, p.name).click();
    }
    await search(page, pieces[0].name);
    await card(page, pieces[0].name).click();

    const alone = await cartFigures(page);
    assert.equal(alone.count, 5);
    assert.ok(alone.inside >= 5, `${alone.inside} lines inside the list without a customer`);
    for (const n of alone.names) {
      assert.ok(n.width >= 120, `the name column is ${n.width} px`);
      assert.equal(n.whole, true, 'a name is cut');
      assert.equal(n.wrap, 'normal normal');
      assert.equal(n.title, true);
      assert.deepEqual(n.cut, []);
    }
    assert.ok(alone.steppers.every((h) => h >= 32), `stepper keys ${alone.steppers}`);

    await page.click('#cartPane [data-act="cart-client"]');
    await page.click('#modal [data-act="client-pick"]');
    await toastSaid(page, `Cliente: ${CUSTOMER}`);
    const withClient = await cartFigures(page);
    assert.ok(withClient.inside >= 4, `${withClient.inside} lines inside the list with a customer`);
    for (const selector of ['#cartPane .cart-head', '#cartCliente .ccli', '#sumTotal', '#payBtn']) {
      await fitsWindow(page, selector, 'the cart');
    }

    // The bundle and the gift rows end the list; scrolled to, they show whole while the
    // header, the totals and COBRAR stay where they were.
    assert.deepEqual(await page.$$eval('#cartLines > *', (rows) => rows.map((r) => r.className.split(' ')[0])),
      ['cline', 'cline', 'cline', 'cline', 'cline', 'cinfo', 'cinfo']);
    const before = await page.$eval('#payBtn', (b) => b.getBoundingClientRect().top);
    await page.$eval('#cartLines', (l) => { l.scrollTop = l.scrollHeight; });
    const rowsShown = await page.$$eval('#cartLines .cinfo', (rows) => {
      const list = document.getElementById('cartLines').getBoundingClientRect();
      return rows.map((r) => r.getBoundingClientRect()).every((r) => r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5);
    });
    assert.equal(rowsShown, true);
    assert.equal(await page.$eval('#payBtn', (b) => b.getBoundingClientRect().top), before);
    await fitsWindow(page, '#payBtn', 'the cart scrolled');
    assert.match(await page.textContent('#payLbl'), /^💳 COBRAR \$/);
  });
}

// The cart's header against its lines: its height and what it holds, where it ends and the
// list begins, and the newest line's place in the list.
const cartFrame = (page) => page.evaluate(() => {
  const head = document.querySelector('#cartPane .cart-head');
  const h = head.getBoundingClientRect();
  const tallest = Math.max(...[...head.children].map((c) => c.getBoundingClientRect().height));
  const list = document.getElementById('cartLines').getBoundingClientRect();
  const lines = [...document.querySelectorAll('#cartLines .cline')];
  const newest = lines[lines.length - 1];
  const n = newest.getBoundingClientRect();
  // Every remove key the list shows is itself where it shows (no header over it).
  const keysFound = lines.map((l) => l.querySelector('.cl-del')).every((key) => {
    const r = key.getBoundingClientRect();
    const y = r.top + r.height / 2;
    if (y < list.top || y > list.bottom) return true;
    return document.elementFromPoint(r.left + r.width / 2, y) === key;
  });
  return {
    whole: h.height + 0.5 >= Math.max(tallest, head.scrollHeight),
    clear: h.bottom <= list.top + 0.5,
    keysFound,
    newest: newest.querySelector('.cl-name').textContent,
    newestShown: n.top >= list.top - 0.5 && n.bottom <= list.bottom + 0.5,
  };
});

for (const size of SIZES) {
  pageTest(`${size.width} x ${size.height}: with eight lines and a customer the cart's header stays whole and clear of every line, and the newest line is in view`, async ({ page }) => {
    await page.setViewportSize(size);
    await openCaja(page, shop, { mode: 'touch' });
    for (const p of eight) {
      await search(page, p.name);
      await card(page, p.name).click();
      const frame = await cartFrame(page);
      assert.deepEqual(frame, { whole: true, clear: true, keysFound: true, newest: p.name, newestShown: true }, p.name);
    }
    await page.click('#cartPane [data-act="cart-client"]');
    await page.click('#modal [data-act="client-pick"]');
    await toastSaid(page, `Cliente: ${CUSTOMER}`);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    const last = eight[eight.length - 1].name;
    assert.deepEqual(await cartFrame(page), { whole: true, clear: true, keysFound: true, newest: last, newestShown: true });
    await fitsWindow(page, '#cartPane [data-act="cart-clear"]', 'the cart with a customer');
    await fitsWindow(page, '#cartCliente .ccli', 'the cart with a customer');
  });
}

// Each dialog of the till, opened from its button, with its confirm button.
async function tillDialogs(page, check) {
  await openCaja(page, shop, { mode: 'touch' });
  await search(page, weighed.name);
  await card(page, weighed.name).click();
  await check('#modal [data-act="w-add"]', 'weight');
  await page.click('#modal [data-act="w-mode"][data-money="1"]');
  await check('#modal [data-act="w-add"]', 'weight in money');
  await page.click('#modal [data-act="w-set"], #modal [data-act="w-setc"]');
  await page.click('#modal [data-act="w-add"]');

  await search(page, pieces[0].name);
  await card(page, pieces[0].name).click();
  await page.click('#cartLines .cline [data-act="line-edit"][data-id="' + pieces[0].variant_id + '"]');
  await check('#modal [data-act="piece-save"]', 'exact quantity');
  await page.click('#modal [data-act="close-modal"]');

  await page.click('#cartPane [data-act="cart-discount"]');
  await check('#modal [data-act="amt-ok"]', 'discount');
  await page.click('#modal [data-act="close-modal"]');

  await page.click('#cartPane [data-act="cart-client"]');
  await page.locator('#modal [data-act="client-pick"]').waitFor();
  await check('#modal [data-act="client-pick"]', 'customer');
  await check('#modal [data-act="close-modal"]', 'customer');
  await page.click('#modal [data-act="close-modal"]');

  await page.click('#payBtn');
  await check('#modal [data-act="pay-confirm"]', 'pay in cash');
  await page.click('#modal [data-act="pay-pick"][data-method="card"]');
  await check('#modal [data-act="pay-confirm"]', 'pay by card');
  await page.click('#modal [data-act="pay-split"]');
  await page.click('#modal [data-act="pay-fill"][data-row="card"]');
  await page.click('#modal [data-act="pay-row"][data-row="transfer"] .pr-label');
  await page.click('#modal [data-pad] [data-key="5"]');
  await check('#modal [data-act="pay-confirm"]', 'split');
  await page.click('#modal [data-act="close-modal"]');

  await page.evaluate(() => openShiftGate());
  await check('#modal [data-act="gate-open"]', 'shift question');
  await page.click('#modal [data-act="gate-skip"]');
}

for (const size of SIZES) {
  pageTest(`${size.width} x ${size.height}: every dialog and screen action shows its confirm button inside the window, the page never scrolls`, async ({ page }) => {
    await page.setViewportSize(size);
    const check = (selector, what) => fitsWindow(page, selector, what);
    await tillDialogs(page, check);

    // The cash count: the float on the amount pad, then the count by denominations, whose
    // counts take typed figures.
    // The session's views are opened in place: the till's start-up reopens the till on a reload.
    await page.evaluate(() => gotoView('arqueo'));
    await page.locator('#arqueoBody .arq-card').waitFor();
    await page.click('#arqueoBody [data-act="arq-open"]');
    await check('#modal [data-act="amt-ok"]', 'shift open');
    await page.click('#modal [data-act="amt-ok"]');
    await page.locator('#arqueoBody [data-act="arq-close"]').waitFor();
    await page.click('#arqueoBody [data-act="arq-close"]');
    await check('#modal [data-act="arq-confirm"]', 'denominations');
    await page.fill('#denomN50', '60');
    assert.equal(await page.textContent('#denomSub50'), '$30.00');
    await page.click('#modal [data-act="denom-step"][data-d="50"][data-step="1"]');
    assert.equal(await page.inputValue('#denomN50'), '61');
    assert.equal(await page.textContent('#denomTotal'), '$30.50');
    await check('#modal #denomTotal', 'denominations total');
    await page.click('#modal [data-act="arq-confirm"]');
    await page.locator('#arqueoBody .arq-banner').waitFor();

    // The return of a sale, from its row of the report.
    await page.evaluate(() => gotoView('reportes'));
    await page.locator('#repPanel .rep-kpis').waitFor();
    await page.click(`#repPanel .rep-sale[data-id="${saleId}"]`);
    await check('#returnBtn', 'return');
    await page.click('#modal [data-act="close-modal"]');

    // The stock entry, with the expiry date that makes its card the tallest.
    await page.evaluate(() => gotoView('inventario'));
    await page.locator('#invPanel .inv-caption').waitFor();
    await openTab(page, 'entrada');
    await page.fill('#enQ', pieces[4].name);
    await page.locator('#enRes .st-hit.hl').waitFor();
    await page.keyboard.press('Enter');
    await page.locator('#enCard .st-card').waitFor();
    await check('#enCard [data-act="en-submit"]', 'stock entry');

    // The promotion form and the product editor.
    await openTab(page, 'promos');
    await page.click('[data-act="pr-new"]');
    await check('#modal [data-act="pr-save"]', 'promotion');
    await page.click('#modal [data-act="close-modal"]');
    assert.equal(await modalShown(page), false);
    await openTab(page, 'productos');
    await page.click('[data-act="inv-new"]');
    await page.locator('#npBar [data-act="np-save"]').first().waitFor();
    await check('#npBar [data-act="np-save"][data-leave="0"]', 'product editor');
  });
}

// Stepping down the configuration's tabs (the lower ones reached by scrolling), each opens at
// its top: its panel's first box starts below the view's title and inside the window.
for (const size of SIZES) {
  pageTest(`${size.width} x ${size.height}: every configuration tab opens at its top`, async ({ page }) => {
    await page.setViewportSize(size);
    await openConfig(page, shop);
    const tabs = await page.$$eval('.cfg-tab', (all) => all.map((t) => t.dataset.tab));
    assert.ok(tabs.length > 10, `${tabs.length} tabs`);
    for (const tab of tabs) {
      await page.click(`.cfg-tab[data-tab="${tab}"]`);
      await page.locator(`.cfg-tab.active[data-tab="${tab}"]`).waitFor();
      await page.locator('#configPanel > *').first().waitFor();
      const { top, title } = await page.evaluate(() => ({
        top: document.querySelector('#configPanel > *').getBoundingClientRect().top,
        title: document.querySelector('#config .vhead').getBoundingClientRect().bottom,
      }));
      assert.ok(top >= title - 0.5 && top < size.height / 2, `${tab}: its panel starts at ${top}, the title ends at ${title}`);
    }
  });
}

// The figures a form grows as it is filled stay above its sticky buttons: the stock entry's
// content field and total once a new unit asks for them, the promotion's preview once its rule
// is typed, the promotion form opening at its title.
for (const size of SIZES) {
  pageTest(`${size.width} x ${size.height}: the stock entry's content and total and the promotion's preview show above their buttons`, async ({ page }) => {
    await page.setViewportSize(size);
    const refresco = (await shop.ok('GET', '/api/products', { token: shop.token }))
      .find((p) => p.name.startsWith('Refresco'));
    assert.ok(refresco, 'the catalogue has a refresco');
    await openInventario(page, shop);
    await openTab(page, 'entrada');
    await page.fill('#enQ', refresco.name);
    await page.locator('#enRes .st-hit.hl').waitFor();
    await page.keyboard.press('Enter');
    await page.locator('#enCard .st-card').waitFor();
    // The side tabs and the panel's title stay where they are: only the product area scrolls.
    const still = () => page.evaluate(() => ({
      tab: document.querySelector('.inv-tab.active').getBoundingClientRect().top,
      title: document.querySelector('#invPanel h3').getBoundingClientRect().top,
      view: document.getElementById('inventarioBody').scrollTop,
    }));
    const before = await still();
    await page.fill('#enUnit', 'caja');
    await page.fill('#enQty', '2');
    await page.locator('#enUnitBox').waitFor({ state: 'hidden' });
    assert.equal(await page.inputValue('#enUnit'), 'caja', 'the unit typed stays');
    await page.locator('#enContent').waitFor();
    await fitsWindow(page, '#enContent', 'stock entry');
    await page.click('#enContent');
    await page.fill('#enContent', '24');
    assert.equal(await page.textContent('#enTotal'), 'Total a ingresar: 48 pz');
    await fitsWindow(page, '#enTotal', 'stock entry');
    assert.deepEqual(await still(), { ...before, view: 0 }, 'the view did not move');

    await openTab(page, 'promos');
    await page.click('[data-act="pr-new"]');
    await page.locator('#modal .pr-form h3').waitFor();
    await fitsWindow(page, '#modal .pr-form h3', 'promotion');
    await page.click('#modal [data-act="pr-kind"][data-kind="bundle"]');
    await page.fill('#prBQty', '3');
    await page.fill('#prBPrice', '25');
    await page.locator('#prPrev .pr-sub').waitFor();
    await fitsWindow(page, '#prPrev', 'promotion');
    await page.click('#modal [data-act="close-modal"]');
  });
}

// Selling without a shift stays on the till's header, inside the window, until a shift is
// opened from it.
for (const size of SIZES) {
  pageTest(`${size.width} x ${size.height}: selling without a shift says so on the till until one is opened`, async ({ page }) => {
    await page.setViewportSize(size);
    await openCaja(page, shop, { mode: 'touch' });  // the session chose "Vender sin turno"
    await page.locator('#noShiftBtn').waitFor();
    assert.equal(await page.textContent('#noShiftBtn'), '⚠️ Vendiendo sin turno · Abrir turno');
    await fitsWindow(page, '#noShiftBtn', 'the till');
    await page.click('#noShiftBtn');
    await page.locator('#modal .gate').waitFor();
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/shift/open')),
      page.click('#modal [data-act="gate-open"]'),
    ]);
    await page.locator('#noShiftBtn').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('shiftGate')), 'open');
    await shop.ok('POST', '/api/shift/close', { body: { contado_minor: 0 }, token: shop.token });
  });
}
