// The reports view: the sales of a period with its figures and the CSV export, the return of a
// sale from its row, the stock valuation and the rotation with its idle stock. Each test runs
// over a shop of its own, its sales made through the API.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { modalShown, modalText, toastSaid } from './support/caja.mjs';
import { stockOf, watchPosts } from './support/inventory.mjs';
import { openRestored } from './support/till.mjs';

useBrowser();

function withShop(body) {
  return withBusiness({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita', admin_pin: '1234' }, body);
}

// One cash sale of the given [variant id, thousandths] lines; answers the sale.
function sell(api, lines) {
  const items = lines.map(([variant_id, qty_milli]) => ({ variant_id, qty_milli }));
  return api.ok('POST', '/api/sales', { token: api.token, body: { items, cash_received_minor: 100_000_000 } });
}

async function openReportes(page, api) {
  await openRestored(page, api, { pin: '1234', view: 'reportes' });
  await page.locator('#repPanel .rep-kpis').waitFor();
}

async function openTab(page, tab, ready) {
  await page.click(`.rep-tab[data-tab="${tab}"]`);
  await page.locator(ready).first().waitFor();
}

const kpis = (page) => page.$$eval('#repPanel .kpi', (list) => list.map((k) => [
  k.querySelector('.label').textContent, k.querySelector('.value').textContent,
]));
const rowTexts = (page, scope) => page.$$eval(scope, (list) =>
  list.map((r) => [...r.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).join(' | ')));
// The rows of the panel's list number `i` (from 0), and the panel's headings.
const listRows = (page, i) => page.$$eval('#repPanel .rep-list', (lists, k) => [...lists[k].querySelectorAll('.rep-row')].map((r) =>
  [...r.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).join(' | ')), i);
const headings = (page) => page.$$eval('#repPanel .rep-h', (h) => h.map((e) => e.textContent));
const money = (page, cents) => page.evaluate((c) => fmt(c), cents);
const timeOf = (page, ms) => page.evaluate((t) => new Date(t).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' }), ms);
// The local date of a time as the page writes dates (dd/mm/aaaa).
const dateOf = (page, ms) => page.evaluate((t) => {
  const d = new Date(t);
  return [d.getDate(), d.getMonth() + 1].map((n) => String(n).padStart(2, '0')).concat(d.getFullYear()).join('/');
}, ms);

// Clicks a period chip and waits until the figures of that period are drawn.
async function pickPeriod(page, label) {
  const chip = page.locator('#repPanel .chip', { hasText: new RegExp(`^${label}$`) });
  await chip.click();
  await page.locator('#repPanel .chip.active', { hasText: new RegExp(`^${label}$`) }).waitFor();
}

async function downloadCsv(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#repPanel [data-act="rep-csv"]')]);
  await toastSaid(page, 'CSV descargado');
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

pageTest('sales of a period: figures and rows; "Mes" then "⬇️ Exportar CSV" downloads tovanelle-reporte-mes.csv with its BOM, six heading lines and one line per sale', async ({ page }) => {
  await withShop(async (api) => {
    const soda = await api.product({ name: 'Refresco Cola', price_minor: 11600, initial_stock_milli: 50000 });
    const gum = await api.product({ name: 'Chicle', price_minor: 150, initial_stock_milli: 50000 });
    await sell(api, [[soda, 12000]]);
    await sell(api, [[gum, 1000]]);
    await openReportes(page, api);
    assert.deepEqual(await page.$$eval('.rep-tab', (t) => t.map((e) => e.textContent.replace(/\s+/g, ' ').trim())),
      ['💵 Ventas', '📦 Inventario / Stock', '🏆 Por producto']);
    assert.equal(await page.getAttribute('.rep-tab.active', 'data-tab'), 'ventas');
    assert.deepEqual(await page.$$eval('#repPanel .chip', (c) => c.map((e) => e.textContent)),
      ['Hoy', 'Ayer', 'Semana', 'Mes', '⬇️ Exportar CSV']);
    assert.deepEqual(await kpis(page), [['Total del día', '$1,393.50'], ['Tickets', '2'], ['Ticket promedio', '$696.75']]);

    await pickPeriod(page, 'Mes');
    const month = await api.ok('GET', '/api/reports?period=month', { token: api.token });
    assert.deepEqual(await kpis(page), [['Total del mes (30 días)', '$1,393.50'], ['Tickets', '2'], ['Ticket promedio', '$696.75']]);
    const times = [];
    const dates = [];
    for (const s of month.ventas) {
      times.push(await timeOf(page, s.created_ms));
      dates.push(await dateOf(page, s.created_ms));
    }
    assert.ok(month.ventas.every((s) => typeof s.folio === 'string' && s.folio));
    assert.deepEqual(await rowTexts(page, '#repPanel .rep-sale'),
      month.ventas.map((s, i) => `🕐 ${times[i]} · ${s.folio} | 📄 | ${s.total_minor === 139200 ? '$1,392.00' : '$1.50'} ›`));

    // Every period exports the date, the time, the folio and the total of each sale, so a
    // month keeps its days apart; the returns and the net sales head it.
    const csv = await downloadCsv(page);
    assert.equal(csv.name, 'tovanelle-reporte-mes.csv');
    assert.deepEqual([...csv.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const text = csv.bytes.toString('utf8');
    assert.equal(text[0], '\uFEFF');
    assert.deepEqual(text.slice(1).split('\n'), [
      'Periodo,Total del mes (30 días)', 'Total,1393.50', 'Tickets,2', 'Ticket promedio,696.75',
      'Devoluciones,0', 'Monto devuelto,0.00', 'Ventas netas,1393.50', '', 'Fecha,Hora,Folio,Total,Devuelta',
      ...month.ventas.map((s, i) => `${dates[i]},${times[i]},${s.folio},${s.total_minor === 139200 ? '1392.00' : '1.50'},`),
    ]);
    assert.ok(dates.every((d) => /^\d{2}\/\d{2}\/\d{4}$/.test(d)));
    await pickPeriod(page, 'Semana');
    const week = (await downloadCsv(page)).bytes.toString('utf8').split('\n');
    assert.equal(week[8], 'Fecha,Hora,Folio,Total,Devuelta');
    assert.deepEqual(week.slice(9).map((l) => l.split(',')[0]), dates);

    // An empty period still exports its six heading lines; the period chosen is kept for the
    // next visit while the tab starts again at "Ventas".
    await pickPeriod(page, 'Ayer');
    assert.match(await page.textContent('#repPanel .rep-list'), /Sin ventas en este periodo/);
    const empty = await downloadCsv(page);
    assert.equal(empty.name, 'tovanelle-reporte-ayer.csv');
    assert.deepEqual(empty.bytes.toString('utf8').split('\n'),
      ['\uFEFFPeriodo,Total de ayer', 'Total,0.00', 'Tickets,0', 'Ticket promedio,0.00',
        'Devoluciones,0', 'Monto devuelto,0.00', 'Ventas netas,0.00', '', 'Fecha,Hora,Folio,Total,Devuelta']);
    await openTab(page, 'producto', '#repPanel .rep-h');
    await page.evaluate(() => gotoView('reportes'));
    await page.locator('#repPanel .chip.active', { hasText: /^Ayer$/ }).waitFor();
    assert.equal(await page.getAttribute('.rep-tab.active', 'data-tab'), 'ventas');
  });
});

pageTest('a return from a report row puts the stock back once; a second attempt is refused with the API\'s error', async ({ page, context }) => {
  await withShop(async (api) => {
    const soda = await api.product({ name: 'Refresco Cola', price_minor: 11600, initial_stock_milli: 10000 });
    const sale = await sell(api, [[soda, 3000]]);
    assert.equal(await stockOf(api, soda), 7000);

    // A second till shows the same report before the return.
    const other = await context.newPage();
    await openReportes(other, api);
    await openReportes(page, api);
    const time = await timeOf(page, (await api.ok('GET', '/api/reports?period=today', { token: api.token })).ventas[0].created_ms);

    // The note button opens the sale's note, not the return dialog.
    await page.click(`#repPanel .rep-sale[data-id="${sale.sale_id}"] [data-act="rep-note"]`);
    await page.locator('#modal #notaFrame').waitFor();
    const note = await api.ok('GET', `/api/sales/${sale.sale_id}/note`, { token: api.token });
    assert.match(await modalText(page), new RegExp(`^📄 Nota de venta ${note.folio}`));
    assert.equal(await page.locator('#returnBtn').count(), 0);
    await page.click('#modal [data-act="close-modal"]');

    await page.click(`#repPanel .rep-sale[data-id="${sale.sale_id}"]`);
    await page.locator('#returnBtn').waitFor();
    const dialog = await modalText(page);
    assert.match(dialog, /^Venta/);
    assert.match(dialog, new RegExp(`Hora${time}`));
    assert.match(dialog, /Total\$348\.00/);

    const posts = watchPosts(page, '/returns');
    // The report shown is loaded again after the return.
    const reloaded = page.waitForResponse((r) => r.url().endsWith('/api/reports?period=today'));
    await page.dblclick('#returnBtn');
    await toastSaid(page, 'Devolución realizada · $348.00');
    await reloaded;
    assert.equal(await modalShown(page), false);
    assert.deepEqual(posts, [{ sale_id: sale.sale_id }]);
    assert.equal(await stockOf(api, soda), 10000);
    // The sale stays listed, marked "Devuelta", and counted apart: the returns and the net
    // sales under the figures, the home's figure net of it. Its dialog says why it cannot be
    // returned again.
    const row = page.locator(`#repPanel .rep-sale[data-id="${sale.sale_id}"]`);
    assert.equal(await row.locator('.rep-ret').textContent(), 'Devuelta');
    assert.deepEqual(await page.$$eval('#repPanel .rep-net span', (l) => l.map((e) => e.textContent.replace(/\s+/g, ' ').trim())),
      ['Devoluciones: 1 · $348.00', 'Ventas netas: $0.00']);
    await row.click();
    await page.locator('#returnBtn').waitFor();
    assert.equal(await page.isDisabled('#returnBtn'), true);
    assert.equal(await page.textContent('#returnBtn'), 'Esta venta ya fue devuelta');
    assert.match(await modalText(page), /^Venta Devuelta/);
    await page.click('#modal [data-act="close-modal"]');
    await page.evaluate(() => gotoView('menu'));
    await page.waitForFunction(() => document.querySelector('#kpiVentas .caption')?.textContent.includes('Devoluciones'));
    assert.deepEqual(await page.$eval('#kpiVentas', (k) => [k.querySelector('.value').textContent, k.querySelector('.caption').textContent]),
      ['$0.00', '1 ticket · Devoluciones: 1 · $348.00']);

    // The other till still lists the sale: its return is refused and its dialog stays open.
    await other.click(`#repPanel .rep-sale[data-id="${sale.sale_id}"]`);
    await other.click('#returnBtn');
    await toastSaid(other, 'Error: esta venta ya fue devuelta');
    assert.equal(await modalShown(other), true);
    assert.equal(await other.isDisabled('#returnBtn'), false);
    assert.equal(await stockOf(api, soda), 10000);
  });
});

pageTest('the stock report values every product at price, cost and margin lists the low ones and sorts by value', async ({ page }) => {
  await withShop(async (api) => {
    await api.product({ name: 'Queso Oaxaca', price_minor: 18000, cost_minor: 12000, sold_by: 'weight', initial_stock_milli: 1250 });
    await api.product({ name: 'Chile seco', price_minor: 9000, cost_minor: 5000, sold_by: 'weight', initial_stock_milli: 300 });
    await api.product({ name: '<b>Pilas</b>', price_minor: 4500, cost_minor: 3000, initial_stock_milli: 4000 });
    await openReportes(page, api);
    await openTab(page, 'inventario', '#repPanel .rep-kpis');

    const list = await api.ok('GET', '/api/products', { token: api.token });
    const round = (c, m) => Math.round((c || 0) * (m || 0) / 1000);
    const sum = (f) => list.reduce((t, p) => t + f(p), 0);
    const byAmount = (p) => p.sold_by === 'weight' || p.sold_by === 'volume';
    const low = list.filter((p) => (byAmount(p) ? p.stock_milli < 500 : p.stock_units < 10));
    assert.deepEqual(await kpis(page), [
      ['Valor del inventario (a precio de venta)', await money(page, sum((p) => round(p.price_minor, p.stock_milli)))],
      ['Costo del inventario', await money(page, sum((p) => round(p.cost_minor, p.stock_milli)))],
      ['Ganancia potencial', await money(page, sum((p) => round(p.margin_minor, p.stock_milli)))],
      ['Productos', String(list.length)],
      ['Stock bajo', String(low.length)],
    ]);
    assert.deepEqual(await headings(page), [`⚠️ Stock bajo (${low.length})`, 'Inventario valorizado']);

    const lowRows = await listRows(page, 0);
    assert.equal(lowRows.length, low.length);
    for (const re of [/ Chile seco \| 300 g$/, /^📦 <b>Pilas<\/b> \| 4 pz$/]) {
      assert.ok(lowRows.some((r) => re.test(r)), `${re} in\n${lowRows.join('\n')}`);
    }
    const valued = await listRows(page, 1);
    assert.equal(valued.length, list.length);
    for (const re of [/ Queso Oaxaca \| 1\.25 kg · \$225\.00$/, / Chile seco ⚠️ \| 300 g · \$27\.00$/,
      /^📦 <b>Pilas<\/b> ⚠️ \| 4 · \$180\.00$/]) {
      assert.ok(valued.some((r) => re.test(r)), `${re} in\n${valued.join('\n')}`);
    }
    // Highest value first.
    const values = valued.map((r) => Number(r.replace(/.*· \$/, '').replace(/,/g, '')));
    assert.deepEqual(values, [...values].sort((a, b) => b - a));
  });
});

pageTest('rotation: the top 8 with medals and quantities, the idle stock by value, and "Ver los n productos parados ›"', async ({ page }) => {
  await withShop(async (api) => {
    const sold = [];
    for (let i = 1; i <= 9; i++) {
      sold.push(await api.product({ name: `Vendido ${i}`, price_minor: 1000, initial_stock_milli: 50000 }));
    }
    const cheese = await api.product({ name: 'Queso Oaxaca', price_minor: 18000, sold_by: 'weight', initial_stock_milli: 5000 });
    for (let i = 0; i < 9; i++) await sell(api, [[sold[i], (9 - i) * 1000]]);
    await sell(api, [[cheese, 4500]]);
    for (let i = 0; i < 8; i++) await api.product({ name: `Parado ${i}`, price_minor: 100 * (i + 1), initial_stock_milli: 10000 });

    await openReportes(page, api);
    await openTab(page, 'producto', '#repPanel .rep-h');
    assert.deepEqual(await page.$$eval('#repPanel .chip', (c) => c.map((e) => e.textContent)), ['Hoy', 'Semana', 'Mes']);
    assert.equal(await page.textContent('#repPanel .chip.active'), 'Mes');

    const rot = await api.ok('GET', '/api/reports/rotation?period=month', { token: api.token });
    assert.ok(rot.sold.length >= 10);
    const top = await listRows(page, 0);
    assert.equal(top.length, 8);
    const want = [];
    for (const [i, s] of rot.sold.slice(0, 8).entries()) {
      const pos = ['🥇', '🥈', '🥉'][i] ?? `${i + 1}.`;
      const qty = s.sold_by === 'weight' ? `${(s.qty_milli / 1000).toLocaleString('es-MX')} kg` : `${Math.round(s.qty_milli / 1000)} pz`;
      want.push(`${pos} ${s.name} | ${qty} · ${await money(page, s.revenue_minor)}`);
    }
    assert.deepEqual(top, want);
    assert.ok(top.some((r) => /^6\. Queso Oaxaca \| 4\.5 kg · \$810\.00$/.test(r)), top.join('\n'));
    assert.match(top[3], /^4\. /);

    const deadTotal = rot.dead.reduce((s, d) => s + (d.stock_value_minor || 0), 0);
    assert.deepEqual(await headings(page), ['🏆 Lo que más se vende', `💤 Inventario parado · ${await money(page, deadTotal)}`]);
    const n = rot.dead.length;
    assert.ok(n > 6);
    const byValue = [...rot.dead].sort((a, b) => (b.stock_value_minor || 0) - (a.stock_value_minor || 0));
    const deadWant = [];
    for (const d of byValue) {
      const qty = d.sold_by === 'weight' ? `${(d.stock_milli / 1000).toLocaleString('es-MX')} kg` : `${Math.round(d.stock_milli / 1000)} pz`;
      deadWant.push(`${d.name} | ${qty} · ${await money(page, d.stock_value_minor || 0)}`);
    }
    assert.ok(deadWant.includes('Parado 7 | 10 pz · $80.00'));
    const idle = () => listRows(page, 1);
    assert.deepEqual(await idle(), deadWant.slice(0, 6));
    await page.click(`#repPanel .rot-more >> text="Ver los ${n} productos parados ›"`);
    await page.locator('#repPanel .rot-more', { hasText: 'Ver menos ‹' }).waitFor();
    assert.deepEqual(await idle(), deadWant);
    await page.click('#repPanel .rot-more');
    await page.locator('#repPanel .rot-more', { hasText: `Ver los ${n} productos parados ›` }).waitFor();
    assert.equal((await idle()).length, 6);

    // Another period starts with the short list again.
    await page.click('#repPanel [data-act="rot-all"]');
    await page.locator('#repPanel .rot-more', { hasText: 'Ver menos ‹' }).waitFor();
    await page.click('#repPanel .chip >> text="Hoy"');
    await page.locator('#repPanel .chip.active', { hasText: /^Hoy$/ }).waitFor();
    await page.locator('#repPanel .rot-more', { hasText: 'Ver los' }).waitFor();
  });
});
