// The till screen over a real catalogue: the grid and its chips, search and the card cap, the
// cart's quantities, the weight capture, totals and tax, the discount, held sales, the scanner,
// keyboard mode, quick add, the narrow layout, and names that stay text.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import {
  addByName, card, cardNames, cartLines, gridSettled, modalShown, modalText, openCaja, padKeys,
  pageSale, search, toastSaid, totals,
} from './support/caja.mjs';

useBrowser();

// One shop for every test: Lupita (PIN 1234) administers it, Ramón (2222) is a cashier. Each
// test works in a fresh page, so the cart starts empty; nothing here changes the catalogue but
// the quick add, whose products no other test looks for.
let server = null;
const api = () => server;

const MARKUP = '<img src=x onerror=alert(1)>Mazapán <b>';
const PRODUCTS = [
  { name: 'Refresco Cola', price_minor: 11600, category: 'Bebidas', barcode: '7501055300075', initial_stock_milli: 20000 },
  { name: 'Queso Oaxaca', price_minor: 18000, category: 'Lácteos', sold_by: 'weight', initial_stock_milli: 5000 },
  { name: 'Aceite a granel', price_minor: 4000, category: 'Abarrotes', sold_by: 'volume', initial_stock_milli: 9000 },
  { name: 'Chicle', price_minor: 100, category: 'Dulces', initial_stock_milli: 10000 },
  { name: 'Pilas AA', price_minor: 4500, category: 'Ferretería', barcode: '0123456789', initial_stock_milli: 0 },
  { name: 'Semilla sin precio', price_minor: 0, category: 'Abarrotes', sold_by: 'weight', initial_stock_milli: 1000 },
  { name: 'Nopal', price_minor: 1500, category: 'Nopales', initial_stock_milli: 5000 },
  { name: 'Ñora', price_minor: 2500, category: 'Ñoras', initial_stock_milli: 5000 },
  { name: 'Ostión', price_minor: 3000, category: 'Orgánicos', initial_stock_milli: 5000 },
  { name: 'Agua Élite', price_minor: 1200, category: 'Élite', initial_stock_milli: 5000 },
  { name: 'Vela sin control', price_minor: 900, category: 'Abarrotes', track_stock: false },
  { name: MARKUP, price_minor: 700, category: 'Dulces', initial_stock_milli: 5000 },
];

before(async () => {
  server = await startApi();
  const a = server;
  await a.bootstrap({ business_name: 'Abarrotes Lupita', giro: 'abarrotes', admin_name: 'Lupita', admin_pin: '1234' });
  await a.user({ name: 'Ramón', username: 'ramon', pin: '2222', role: 'cajero' });
  for (const p of PRODUCTS) await a.product(p);
});
after(() => server?.close());

pageTest('the grid: chips in Spanish order, search by name, SKU and barcode, stock and "Agotado", and no match', async ({ page }) => {
  await openCaja(page, api());
  const chips = await page.$$eval('#cajaChips .chip', (c) => c.map((e) => e.textContent));
  assert.deepEqual(chips, ['Todos', 'Abarrotes', 'Bebidas', 'Dulces', 'Élite', 'Ferretería', 'Lácteos', 'Nopales', 'Ñoras', 'Orgánicos']);
  const list = await api().ok('GET', '/api/products', { token: api().token });
  // Every product, in the order of the API's list; a chip keeps its own.
  assert.deepEqual(await cardNames(page), list.map((p) => p.name));
  await page.click('#cajaChips [data-cat="Dulces"]');
  assert.deepEqual(await cardNames(page), list.filter((p) => p.category === 'Dulces').map((p) => p.name));
  assert.equal(await page.getAttribute('#cajaChips .chip.active', 'data-cat'), 'Dulces');
  await page.click('#cajaChips [data-cat="Todos"]');
  assert.equal(await page.locator('.grid-more').count(), 0);

  const sku = list.find((p) => p.name === 'Nopal').sku;
  for (const [typed, names] of [
    ['QUESO', ['Queso Oaxaca']],
    [sku.toLowerCase(), ['Nopal']],
    ['0553000', ['Refresco Cola']],
    ['ñ', ['Ñora']],
  ]) {
    await search(page, typed);
    assert.deepEqual(await cardNames(page), names, typed);
  }

  // A card: category, name, price (per kg for weight), stock; out of stock it cannot be clicked.
  await search(page, 'queso');
  assert.deepEqual(await card(page, 'Queso Oaxaca').locator('span').allTextContents(), ['Lácteos', 'Queso Oaxaca', '$180.00 /kg', 'Stock: 5.00 kg']);
  await search(page, 'pilas');
  const out = card(page, 'Pilas AA');
  assert.match(await out.textContent(), /Agotado/);
  assert.equal(await out.isDisabled(), true);
  await out.click({ force: true });
  assert.deepEqual(await cartLines(page), []);
  await search(page, 'vela');
  assert.doesNotMatch(await card(page, 'Vela sin control').textContent(), /Stock|Agotado/);

  // No match: "Sin resultados" and, for an administrator, the quick add with the text typed.
  await search(page, 'Tamarindo "picoso"');
  assert.match(await page.textContent('#cajaGrid'), /Sin resultados/);
  assert.equal((await page.textContent('[data-act="qa-open"]')).replace(/\s+/g, ' '), '⚡ Registro rápido de "Tamarindo picoso"');
});

pageTest('pieces: three adds make 3, the stepper, the exact quantity, removing a line and emptying the cart', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await addByName(page, 'Chicle', 3);
  await addByName(page, 'Nopal');
  assert.deepEqual(await cartLines(page), [
    { name: 'Chicle', unit: '$1.00 c/u', qty: '3', amount: '$3.00' },
    { name: 'Nopal', unit: '$15.00 c/u', qty: '1', amount: '$15.00' },
  ]);
  assert.equal((await totals(page)).count, '2 items');

  // "−" at one piece removes the line; "+" adds one.
  await page.click('#cartLines .cline:nth-child(2) [data-act="line-minus"]');
  await page.click('#cartLines .cline:nth-child(1) [data-act="line-plus"]');
  assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.qty]), [['Chicle', '4']]);

  // The exact quantity: keypad with 00 and ⌫, at most 999,999; 0 removes the line.
  await page.click('.cl-qty');
  assert.match(await modalText(page), /Cantidad exacta \(piezas\)/);
  assert.equal(await page.textContent('#pieceDisp'), '4');
  await padKeys(page, ['del', '1', '2', '00', '0', '0', '0']);
  assert.equal(await page.textContent('#pieceDisp'), '999999');
  await padKeys(page, ['del', 'del', 'del', 'del', 'del']);
  await page.click('text=Guardar');
  assert.deepEqual((await cartLines(page)).map((l) => [l.qty, l.amount]), [['9', '$9.00']]);
  // The first digit starts a new figure (on a line of 9, "3" is 3, never 93); the next ones
  // append and ⌫ edits, as on the weight capture.
  await page.click('.cl-qty');
  await padKeys(page, ['3']);
  assert.equal(await page.textContent('#pieceDisp'), '3');
  await padKeys(page, ['5', 'del']);
  assert.equal(await page.textContent('#pieceDisp'), '3');
  await page.click('text=Guardar');
  assert.deepEqual((await cartLines(page)).map((l) => [l.qty, l.amount]), [['3', '$3.00']]);
  await page.click('.cl-qty');
  await padKeys(page, ['del']);
  await page.click('text=Guardar');
  assert.deepEqual(await cartLines(page), []);

  await addByName(page, 'Nopal');
  await page.click('[data-act="line-remove"]');
  await toastSaid(page, 'Línea quitada');
  assert.match(await page.textContent('#cartLines'), /Toca un producto\s*para agregarlo/);

  // "Vaciar" forgets the lines and the discount.
  await addByName(page, 'Nopal');
  await page.evaluate(() => { descuentoActual = 500; clienteSel = { id: 'c1', name: 'Doña Rosa' }; renderCart(); });
  assert.match(await page.textContent('#cartCliente'), /👤 Doña Rosa/);
  await page.click('text=Vaciar');
  assert.deepEqual(await page.evaluate(() => [cart.length, descuentoActual, clienteSel]), [0, 0, null]);
  assert.equal(await page.textContent('#cartCliente'), '');
  assert.equal(await page.isDisabled('#payBtn'), true);
  assert.equal(await page.textContent('#payLbl'), '💳 COBRAR');
});

pageTest('weight capture: grams and money, quick buttons, the stepper in 50 g, corrections, and a price of 0', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await addByName(page, 'Queso Oaxaca');
  assert.match(await modalText(page), /Queso Oaxaca · por peso\s*Precio: \$180\.00 \/kg/);
  assert.equal(await page.textContent('#wDisp'), '0 g');
  await padKeys(page, ['2', '5', '0']);
  assert.equal(await page.textContent('#wDisp'), '250 g  ·  $45.00');
  await page.click('#modal .btn-ok');
  assert.deepEqual(await cartLines(page), [{ name: 'Queso Oaxaca', unit: '$180.00/kg', qty: '250 g', amount: '$45.00' }]);

  // Money: 2000 cents buy 111 g (111.1 rounded), charged as 111 g: $19.98, added to the line.
  await card(page, 'Queso Oaxaca').click();
  await page.click('text=$ Importe');
  assert.equal(await page.textContent('#wDisp'), '$0.00');
  await padKeys(page, ['2', '0', '00']);
  assert.equal(await page.textContent('#wDisp'), '$20.00  ·  111 g');
  await page.click('#modal .btn-ok');
  assert.deepEqual((await cartLines(page)).map((l) => [l.qty, l.amount]), [['361 g', '$64.98']]);

  // Editing corrects the grams exactly; the stepper moves 50 g; 0 g removes the line.
  await page.click('.cl-qty');
  assert.match(await modalText(page), /Corrige los gramos: \$180\.00 \/kg/);
  assert.equal(await page.textContent('#wDisp'), '361 g  ·  $64.98');
  await page.click('#modal .quick >> text=1000 g');
  await page.click('text=Guardar');
  assert.deepEqual((await cartLines(page)).map((l) => l.qty), ['1000 g']);
  await page.click('[data-act="line-plus"]');
  assert.deepEqual((await cartLines(page)).map((l) => [l.qty, l.amount]), [['1050 g', '$189.00']]);
  await page.click('.cl-qty');
  await page.click('text=$ Importe');
  await page.click('#modal .quick >> text=$50.00');
  assert.equal(await page.textContent('#wDisp'), '$50.00  ·  278 g');
  // Back to grams clears the money typed and shows the grams it bought; digits typed then
  // start a new figure, never appended to the converted one.
  await page.click('#modal .wtabs >> text=Gramos');
  assert.equal(await page.textContent('#wDisp'), '278 g  ·  $50.04');
  await padKeys(page, ['2', '5', '0']);
  assert.equal(await page.textContent('#wDisp'), '250 g  ·  $45.00');
  await page.click('text=$ Importe');
  await padKeys(page, ['2', '0', '00']);
  await page.click('#modal .wtabs >> text=Gramos');
  assert.equal(await page.textContent('#wDisp'), '111 g  ·  $19.98');
  await padKeys(page, ['del']);
  assert.equal(await page.textContent('#wDisp'), '11 g  ·  $1.98');
  await padKeys(page, ['del', 'del']);
  await page.click('text=Guardar');
  assert.deepEqual(await cartLines(page), []);
  assert.equal(await modalShown(page), false);

  // Volume in millilitres; a price of 0 gives 0 g from any money, and "Agregar" asks again.
  await addByName(page, 'Aceite a granel');
  assert.match(await modalText(page), /Aceite a granel · por volumen\s*Precio: \$40\.00 \/L/);
  await page.click('#modal .quick >> text=500 ml');
  assert.equal(await page.textContent('#wDisp'), '500 ml  ·  $20.00');
  await page.click('#modal .btn-ok');
  assert.deepEqual(await cartLines(page), [{ name: 'Aceite a granel', unit: '$40.00/L', qty: '500 ml', amount: '$20.00' }]);
  await addByName(page, 'Semilla sin precio');
  await page.click('text=$ Importe');
  await padKeys(page, ['5', '00']);
  assert.equal(await page.textContent('#wDisp'), '$5.00');
  await page.click('#modal .btn-ok');
  await toastSaid(page, 'Captura la cantidad');
  assert.equal(await modalShown(page), true);
});

pageTest('totals: the tax split from the gross at 16 %, the pay button and the item count', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  assert.deepEqual(await totals(page), {
    base: '$0.00', tax: '$0.00', discount: null, total: '$0.00', pay: '💳 COBRAR', count: '0 items',
  });
  assert.equal(await page.isDisabled('#payBtn'), true);
  await addByName(page, 'Refresco Cola');
  assert.deepEqual(await totals(page), {
    base: '$100.00', tax: '$16.00', discount: null, total: '$116.00', pay: '💳 COBRAR $116.00', count: '1 items',
  });
  assert.match(await page.textContent('#cartSum'), /Base sin IVA \$100\.00\s*IVA \(16%\) \$16\.00/);
  assert.equal(await page.isDisabled('#payBtn'), false);
  await page.click('text=Vaciar');
  await addByName(page, 'Chicle');
  const t = await totals(page);
  assert.deepEqual([t.base, t.tax, t.total], ['$0.86', '$0.14', '$1.00']);
});

pageTest('the discount: the amount pad, capped at the total, 0 removes it, and none on an empty cart', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await page.click('text=🏷️ Descuento');
  await toastSaid(page, 'Agrega productos primero');
  assert.equal(await modalShown(page), false);

  await addByName(page, 'Nopal', 2);
  await page.click('text=🏷️ Descuento');
  assert.match(await modalText(page), /Descuento\s*Monto a descontar del total\s*\$0\.00/);
  await padKeys(page, ['5', '0', '0']);
  assert.equal(await page.textContent('#amtDisp'), '$5.00');
  await padKeys(page, ['del', 'del', 'del', '2', '5', '0']);
  await page.click('text=Aceptar');
  await toastSaid(page, 'Descuento aplicado');
  let t = await totals(page);
  // The tax is the one included in what is charged: the discount comes off the lines first.
  assert.deepEqual([t.base, t.tax, t.discount, t.total], ['$23.71', '$3.79', '−$2.50', '$27.50']);

  // More than the total: the sale charges 0 and sends the capped amount.
  await page.click('text=🏷️ Descuento');
  await padKeys(page, ['9', '9', '9', '9', '9', '9', '9', '9', '9']);
  assert.equal(await page.textContent('#amtDisp'), '$999,999.99');
  await page.click('text=Aceptar');
  t = await totals(page);
  assert.deepEqual([t.discount, t.total, t.pay], ['−$30.00', '$0.00', '💳 COBRAR $0.00']);
  assert.deepEqual(await page.evaluate(() => [descuentoActual, discInfo().disc]), [99999999, 3000]);

  await page.click('text=🏷️ Descuento');
  await page.click('text=Aceptar');
  t = await totals(page);
  assert.deepEqual([t.discount, t.total], [null, '$30.00']);
});

pageTest('held sales: parked with their numbers, resumed with their discount, the cart in progress parked first', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  assert.equal(await page.isVisible('#heldBtn'), false);
  await page.click('text=⏸️ En espera >> nth=-1');
  await toastSaid(page, 'Nada que guardar');

  await addByName(page, 'Chicle', 2);
  await page.evaluate(() => { descuentoActual = 100; renderCart(); });
  await page.click('.cart-acts >> text=⏸️ En espera');
  await toastSaid(page, 'Cuenta guardada en espera');
  assert.deepEqual(await cartLines(page), []);
  assert.equal(await page.evaluate(() => descuentoActual), 0);
  assert.equal(await page.textContent('#heldBtn'), '⏸️ En espera (1)');
  assert.deepEqual(await page.evaluate(() => heldNotif()), {
    icon: '⏸️', title: '1 cuenta en espera', sub: 'Toca para retomarlas', go: 'openHeld',
  });

  await addByName(page, 'Refresco Cola');
  await page.click('.cart-acts >> text=⏸️ En espera');
  assert.equal(await page.textContent('#heldBtn'), '⏸️ En espera (2)');
  assert.equal((await page.evaluate(() => heldNotif())).title, '2 cuentas en espera');
  await page.click('#heldBtn');
  const rows = await page.$$eval('#modal .cfgrow > div', (d) => d.map((e) => e.textContent));
  assert.deepEqual(rows, ['#1 · 1 art. · $2.00', '#2 · 1 art. · $116.00']);
  await page.click('#modal >> text=Cerrar');

  // Resuming #1 with the Nopal in the cart parks the Nopal first, as #3.
  await addByName(page, 'Nopal');
  await page.click('#heldBtn');
  await page.click('#modal [data-id="1"]');
  await toastSaid(page, 'Cuenta reanudada');
  assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.qty]), [['Chicle', '2']]);
  assert.equal((await totals(page)).discount, '−$1.00');
  await page.click('#heldBtn');
  assert.deepEqual(await page.$$eval('#modal .cfgrow > div', (d) => d.map((e) => e.textContent)),
    ['#2 · 1 art. · $116.00', '#3 · 1 art. · $15.00']);
  // An id no longer held only redraws: the cart, the list and the dialog stay.
  await page.evaluate(() => resumeHeld(1));
  assert.deepEqual((await cartLines(page)).map((l) => l.name), ['Chicle']);
  assert.equal(await page.textContent('#heldBtn'), '⏸️ En espera (2)');
  assert.equal(await modalShown(page), true);
});

pageTest('the scanner: an exact barcode or SKU adds on Enter, even out of stock; otherwise the selection, the quick add or a toast', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  const list = await api().ok('GET', '/api/products', { token: api().token });
  const box = page.locator('#cajaSearch');
  // Out of stock: the card cannot be clicked, the scan still sells it.
  await box.fill('0123456789');
  await box.press('Enter');
  await box.fill(list.find((p) => p.name === 'Chicle').sku);
  await box.press('Enter');
  await box.fill(' 7501055300075 ');
  await box.press('Enter');
  assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.qty]), [['Pilas AA', '1'], ['Chicle', '1'], ['Refresco Cola', '1']]);
  assert.equal(await box.inputValue(), '');
  await gridSettled(page);
  assert.equal((await cardNames(page)).length, PRODUCTS.length);

  // A scanner's burst: the grid ends on the cards of the whole code, nothing of its first digit's
  // drawing left; with Enter the line goes in and the grid comes back whole.
  await box.pressSequentially('7501055300075');
  await gridSettled(page);
  assert.deepEqual(await cardNames(page), ['Refresco Cola']);
  await box.fill('');
  await gridSettled(page);
  await box.pressSequentially('7501055300075');
  await box.press('Enter');
  assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.qty]), [['Pilas AA', '1'], ['Chicle', '1'], ['Refresco Cola', '2']]);
  await gridSettled(page);
  assert.equal((await cardNames(page)).length, PRODUCTS.length);

  // A part of a code shows cards but is no exact match; nothing matching opens the quick add.
  await box.fill('750105');
  await box.press('Enter');
  await toastSaid(page, 'Sin coincidencia exacta');
  await box.fill('7509999999999');
  await box.press('Enter');
  assert.match(await modalText(page), /Registro rápido ⚡/);
  assert.equal(await page.inputValue('#qaCode'), '7509999999999');
  assert.equal(await page.inputValue('#qaName'), '');
  await page.waitForFunction(() => document.activeElement?.id === 'qaPrice');
});

pageTest('keyboard mode: F1, F2, F3 and Escape on the till, the arrows over the grid, and the keys of a dialog', async ({ page }) => {
  await openCaja(page, api());
  assert.equal(await page.getAttribute('#cajaSearch', 'placeholder'), 'Buscar o escanear código…  (F1)');
  await page.waitForFunction(() => document.activeElement?.id === 'cajaSearch');
  await page.keyboard.press('F2');
  await toastSaid(page, 'El carrito está vacío');

  // Arrows: the first press selects the first card; right and left by one, down and up by the
  // grid's columns, clamped at the ends. Enter adds the selection and keeps the text.
  await page.setViewportSize({ width: 1100, height: 800 });
  const names = await cardNames(page);
  const cols = await page.evaluate(() => getComputedStyle(document.getElementById('cajaGrid')).gridTemplateColumns.split(' ').length);
  assert.ok(cols >= 2 && names.length > 2 * cols, `columns: ${cols}`);
  const selected = () => page.$eval('#cajaGrid .pcard.sel .pc-name', (e) => e.textContent);
  const last = names.length - 1;
  for (const [key, at] of [['ArrowDown', 0], ['ArrowRight', 1], ['ArrowDown', 1 + cols], ['ArrowLeft', cols],
    ['ArrowUp', 0], ['ArrowUp', 0], ['ArrowLeft', 0], ['ArrowDown', cols], ['ArrowDown', 2 * cols],
    ['ArrowDown', Math.min(3 * cols, last)], ['ArrowDown', Math.min(4 * cols, last)], ['ArrowRight', Math.min(4 * cols + 1, last)]]) {
    await page.keyboard.press(key);
    assert.equal(await selected(), names[at], `${key} to ${at}`);
  }
  await page.keyboard.type('o');
  assert.equal(await selected(), (await cardNames(page))[0]);
  await page.keyboard.press('ArrowRight');
  const chosen = (await cardNames(page))[1];
  await page.keyboard.press('Enter');
  assert.deepEqual((await cartLines(page)).map((l) => l.name), [chosen]);
  assert.equal(await page.inputValue('#cajaSearch'), 'o');

  // Escape clears the search and selects the first card again.
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#cajaSearch'), '');
  assert.equal(await selected(), (await cardNames(page))[0]);

  // F3 parks the sale; F1 comes back to the search box with its text selected.
  await page.keyboard.press('F3');
  await toastSaid(page, 'Cuenta guardada en espera');
  await page.click('#cartPane .cart-head');
  await page.fill('#cajaSearch', 'queso');
  await page.click('#cartPane .cart-head');
  await page.keyboard.press('F1');
  assert.deepEqual(await page.evaluate(() => {
    const box = document.getElementById('cajaSearch');
    return [document.activeElement === box, box.selectionStart, box.selectionEnd];
  }), [true, 0, 5]);

  // A dialog: digits and Backspace reach its keypad, Enter presses the green button.
  await page.keyboard.press('Enter');
  assert.match(await modalText(page), /Queso Oaxaca · por peso/);
  await page.keyboard.type('2507');
  await page.keyboard.press('Backspace');
  assert.equal(await page.textContent('#wDisp'), '250 g  ·  $45.00');
  assert.equal(await page.inputValue('#cajaSearch'), 'queso');
  await page.keyboard.press('Enter');
  assert.equal(await modalShown(page), false);
  assert.deepEqual((await cartLines(page)).map((l) => l.qty), ['250 g']);

  // The amount pad too; Escape closes a dialog without its receiver.
  await page.click('text=🏷️ Descuento');
  await page.keyboard.type('1000');
  await page.keyboard.press('Delete');
  assert.equal(await page.textContent('#amtDisp'), '$1.00');
  await page.keyboard.press('Escape');
  assert.equal(await modalShown(page), false);
  assert.equal(await page.evaluate(() => descuentoActual), 0);

  // The pay key opens the checkout with a cart; F-keys are for the till screen only.
  await page.evaluate(() => { globalThis.paid = 0; openPay = () => { paid += 1; }; });
  await page.keyboard.press('F2');
  assert.equal(await page.evaluate(() => paid), 1);
  assert.match(await page.textContent('#payBtn'), /F2/);
  await page.click('[data-view="menu"]');
  await page.keyboard.press('F3');
  await page.keyboard.press('F2');
  assert.deepEqual(await page.evaluate(() => [paid, held.length]), [1, 1]);
});

pageTest('touch mode: the F-keys, Escape and the arrows do nothing', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  assert.equal(await page.getAttribute('#cajaSearch', 'placeholder'), 'Buscar o escanear código...');
  await addByName(page, 'Chicle');
  await page.focus('#cajaSearch');
  for (const key of ['F1', 'F2', 'F3', 'Escape', 'ArrowRight', 'ArrowDown']) await page.keyboard.press(key);
  assert.deepEqual(await page.evaluate(() => [held.length, gridSel, document.getElementById('cajaSearch').value]), [0, -1, 'Chicle']);
  assert.match(await page.textContent('#payBtn'), /^💳 COBRAR \$1\.00$/);
});

pageTest('quick add: an administrator registers a product and sells it at once; the checks and the refusals', async ({ page }) => {
  await openCaja(page, api());
  await search(page, 'Paleta de tamarindo');
  await page.click('[data-act="qa-open"]');
  assert.match(await modalText(page), /Alta mínima para poder venderlo YA\./);
  assert.equal(await page.inputValue('#qaName'), 'Paleta de tamarindo');
  await page.waitForFunction(() => document.activeElement?.id === 'qaName');

  for (const [name, price, message] of [['  ', '12', 'El nombre es obligatorio'], ['Paleta de tamarindo', '', 'Captura el precio'], ['Paleta de tamarindo', '0', 'Captura el precio'], ['Paleta de tamarindo', '12.345', 'Captura el precio']]) {
    await page.fill('#qaName', name);
    await page.fill('#qaPrice', price);
    await page.click('text=⚡ Guardar y agregar a la venta');
    await toastSaid(page, message);
    // A missing name takes the focus back to its field.
    if (!name.trim()) assert.equal(await page.evaluate(() => document.activeElement?.id), 'qaName');
  }

  await page.fill('#qaName', ' Paleta de tamarindo ');
  await page.fill('#qaPrice', '12.50');
  await page.fill('#qaCode', ' 7500000000123 ');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/products') && r.method() === 'POST');
  await page.press('#qaPrice', 'Enter');
  await toastSaid(page, '⚡ Paleta de tamarindo registrado');
  await page.waitForFunction(() => cart.length === 1);
  assert.deepEqual((await sent).postDataJSON(), {
    name: 'Paleta de tamarindo', price_minor: 1250, sold_by: 'piece', barcode: '7500000000123', track_stock: true,
  });
  assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.amount]), [['Paleta de tamarindo', '$12.50']]);
  assert.equal(await page.inputValue('#cajaSearch'), '');
  await page.waitForFunction(() => document.activeElement?.id === 'cajaSearch');

  // By weight: the new product opens the capture.
  await search(page, 'Chile piquín');
  await page.click('[data-act="qa-open"]');
  await page.waitForFunction(() => document.activeElement?.id === 'qaName');
  await page.fill('#qaPrice', '80');
  await page.selectOption('#qaSold', 'weight');
  await page.press('#qaSold', 'Enter');
  await page.locator('#wDisp').waitFor();
  assert.match(await modalText(page), /Chile piquín · por peso\s*Precio: \$80\.00 \/kg/);

  // A refusal shows the API's text; a call that fails, the screen's own text. Nothing is added.
  // (The offline script is kept out of this test, so that the page's calls reach the route.)
  await page.keyboard.press('Escape');
  for (const [answer, message] of [
    [(route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'requiere administrador o inventarista' }), 'Error: requiere administrador o inventarista'],
    [(route) => route.abort(), 'No se pudo registrar'],
  ]) {
    await page.route('**/api/products', (route) => (route.request().method() === 'POST' ? answer(route) : route.fallback()));
    await page.evaluate(() => openQuickAdd('Mango'));
    // The dialog focuses its first field a moment after it opens; a fill before that would type there.
    await page.waitForFunction(() => document.activeElement?.id === 'qaName');
    await page.fill('#qaPrice', '10');
    await page.click('text=⚡ Guardar y agregar a la venta');
    await toastSaid(page, message);
    assert.equal(await modalShown(page), true);
    await page.unroute('**/api/products');
  }
  assert.deepEqual((await cartLines(page)).map((l) => l.name), ['Paleta de tamarindo']);
}, { context: { serviceWorkers: 'block' } });

pageTest('a cashier: no quick add button, and Enter on a new code gives the refusal text', async ({ page }) => {
  await openCaja(page, api(), { pin: '2222' });
  await search(page, 'Producto inexistente');
  assert.match(await page.textContent('#cajaGrid'), /Sin resultados/);
  assert.equal(await page.locator('[data-act="qa-open"]').count(), 0);
  await page.press('#cajaSearch', 'Enter');
  await toastSaid(page, 'Producto no registrado — pide al administrador darlo de alta');
  assert.equal(await modalShown(page), false);
});

pageTest('below 760 px the cart is a bottom sheet behind the floating bar', async ({ page }) => {
  await page.setViewportSize({ width: 600, height: 800 });
  await openCaja(page, api(), { mode: 'touch' });
  await addByName(page, 'Nopal', 2);
  assert.deepEqual(await page.$$eval('#cartBar > *', (e) => e.map((x) => x.textContent)), ['1 items', '$30.00', 'Ver carrito ›']);
  assert.equal(await page.isVisible('#payBtn'), false);
  await page.click('#cartBar');
  await page.locator('#payBtn').waitFor({ state: 'visible' });
  await page.click('.cart-handle');
  await page.locator('#payBtn').waitFor({ state: 'hidden' });
  await page.click('#cartBar');
  await page.click('[data-view="menu"]');
  assert.equal(await page.evaluate(() => document.getElementById('cartPane').classList.contains('open')), false);
});

pageTest('names and texts with markup stay text on cards, lines, the customer row and dialogs', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await search(page, 'mazapán');
  assert.equal(await card(page, MARKUP).count(), 1);
  await card(page, MARKUP).click();
  assert.equal((await cartLines(page))[0].name, MARKUP);
  await page.evaluate((n) => { clienteSel = { id: 'x', name: n }; renderCart(); }, MARKUP);
  assert.equal(await page.textContent('#cartCliente span'), `👤 ${MARKUP}`);
  await search(page, `<b>"x"`);
  assert.equal((await page.textContent('[data-act="qa-open"]')).replace(/\s+/g, ' '), '⚡ Registro rápido de "<b>x"');
  await page.click('[data-act="qa-open"]');
  assert.equal(await page.inputValue('#qaName'), '<b>"x"');
  await page.keyboard.press('Escape');
  await page.evaluate((n) => openWeight({ variant_id: 'w', name: n, price: '$1.00', price_minor: 100, sold_by: 'weight' }), MARKUP);
  assert.match(await page.textContent('#modal h3'), /^<img src=x onerror=alert\(1\)>Mazapán <b> · por peso$/);
  assert.equal(await page.locator('#modal img, #cartLines img, #cajaGrid img, #cajaGrid b, #cartCliente b').count(), 0);
});

pageTest('without promotions the page total is the total the API charges for the same cart', async ({ page }) => {
  await openCaja(page, api(), { mode: 'touch' });
  await addByName(page, 'Chicle', 3);
  await addByName(page, 'Queso Oaxaca');
  await padKeys(page, ['3', '3', '3']);
  await page.click('#modal .btn-ok');
  await addByName(page, 'Aceite a granel');
  await page.click('text=$ Importe');
  await padKeys(page, ['1', '2', '3', '4']);
  await page.click('#modal .btn-ok');
  await page.evaluate(() => { descuentoActual = 777; renderCart(); });
  const sale = await pageSale(page);
  const answer = await api().ok('POST', '/api/sales', {
    token: api().token,
    body: { items: sale.items, discount_minor: sale.discount_minor, payments: [{ method: 'cash', amount_minor: sale.total }] },
  });
  assert.equal(answer.total_minor, sale.total);
  assert.equal(answer.change_minor, 0);
  assert.equal((await totals(page)).total, answer.total);
});

// A kit packed at sale ("Se empaca al vender": parts, no package of its own) shows how many its
// parts make, is tapped into the cart like any card, and is out once a part is.
for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
  pageTest(`${size.width} x ${size.height}: a kit packed at sale shows what its parts make, goes into the cart, and is out once a part is`, async ({ page }) => {
    await page.setViewportSize(size);
    const a = api();
    const tag = `${size.width}`;
    const tortilla = await a.product({ name: `Tortilla ${tag}`, price_minor: 200, category: 'Abarrotes', initial_stock_milli: 15_000 });
    const queso = await a.product({ name: `Quesillo ${tag}`, price_minor: 20000, category: 'Lácteos', sold_by: 'weight', initial_stock_milli: 10_000 });
    const kit = `Quesadillas ${tag}`;
    await a.product({ name: kit, price_minor: 5000, category: 'Abarrotes', is_package: false, components: [
      { component_variant_id: tortilla, qty_milli: 2000 },
      { component_variant_id: queso, qty_milli: 250 },
    ] });
    await openCaja(page, a, { mode: 'touch' });
    await search(page, kit);
    assert.deepEqual(await cardNames(page), [kit]);
    assert.match(await card(page, kit).textContent(), /Stock: 7$/);
    assert.equal(await card(page, kit).isDisabled(), false);
    await card(page, kit).click();
    assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.qty]), [[kit, '1']]);

    await a.ok('POST', '/api/inventory/adjust', {
      token: a.token, body: { variant_id: queso, delta_milli: -10_000, reason: 'merma' },
    });
    await openCaja(page, a, { mode: 'touch' });
    await search(page, kit);
    assert.match(await card(page, kit).textContent(), /Agotado/);
    assert.equal(await card(page, kit).isDisabled(), true);
  });
}
