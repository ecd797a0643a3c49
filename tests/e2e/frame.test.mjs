// The page's shared helpers as the page itself runs them, the brand, and that names from the
// shop's data or a peer stay text wherever the page shows them.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { useApi, withApi } from './support/api.mjs';
import { openTill, signIn, toastShows } from './support/till.mjs';

useBrowser();

// The helper tests share one server; those that seed data start their own.
const shared = useApi();

// Runs `helper` (a page global's name) over each case's arguments in the page.
function runInPage(page, helper, cases) {
  return page.evaluate(([name, args]) => args.map((a) => globalThis.eval(name)(...a)), [helper, cases.map((c) => c[0])]);
}

async function checkTable(page, helper, cases) {
  const got = await runInPage(page, helper, cases);
  cases.forEach(([args, want], i) => assert.deepEqual(got[i], want, `${helper}(${JSON.stringify(args).slice(1, -1)})`));
}

pageTest('money, names, colours and stock read as the till shows them', async ({ page }) => {
  await openTill(page, shared.api);
  await checkTable(page, 'fmt', [
    [[250075], '$2,500.75'],
    [[0], '$0.00'],
    [[5], '$0.05'],
    [[99], '$0.99'],
    [[100], '$1.00'],
    [[-250075], '$-2,500.75'],
    [[-5], '$-0.05'],
    [[123456789012], '$1,234,567,890.12'],
  ]);
  await checkTable(page, 'parseMoney', [
    [['12'], 1200],
    [['12.5'], 1250],
    [['12.50'], 1250],
    [['0.07'], 7],
    [['4.35'], 435],
    [['1.15'], 115],
    [['19.99'], 1999],
    [['.5'], 50],
    [['5.'], 500],
    [[' $1,234.56 '], 123456],
    [['$ 8'], 800],
    [['1,000,000'], 100000000],
    [['90071992547409.91'], 9007199254740991],
    [[''], null],
    [['.'], null],
    [['$'], null],
    [['abc'], null],
    [['-5'], null],
    [['1e3'], null],
    [['1.005'], null],
    [['12,50'], null],
    [['1,23'], null],
    [['1 000'], null],
    [['90071992547409.92'], null],
    [[null], null],
  ]);
  await checkTable(page, 'displayBizName', [
    [['TOVANELLE'], 'Tovanelle'],
    [['la esquina'], 'La Esquina'],
    [['MI TIENDA'], 'Mi Tienda'],
    [['McTienda'], 'McTienda'],
    [['  ABARROTES  DOÑA  LUPE '], 'Abarrotes  Doña  Lupe'],
    [['ÉXITO 24/7'], 'Éxito 24/7'],
    [['123'], '123'],
    [[''], ''],
  ]);
  await checkTable(page, 'shadeHex', [
    [['#f97316', -0.18], '#cc5e12'],
    [['#f97316', 0.86], '#feebde'],
    [['#000000', 0.5], '#808080'],
    [['#FFFFFF', -1], '#000000'],
    [['123456', 0], '#123456'],
  ]);
  await checkTable(page, 'stkTxt', [
    [[{ sold_by: 'weight', stock_milli: 1250, stock_units: 1 }], '1.25 kg'],
    [[{ sold_by: 'weight', stock_milli: 850, stock_units: 0 }], '850 g'],
    [[{ sold_by: 'weight', stock_milli: 1000, stock_units: 1 }], '1.00 kg'],
    [[{ sold_by: 'volume', stock_milli: 1500, stock_units: 1 }], '1.50 L'],
    [[{ sold_by: 'volume', stock_milli: 999, stock_units: 0 }], '999 ml'],
    [[{ sold_by: 'piece', stock_milli: 7000, stock_units: 7 }], '7'],
    [[{ sold_by: 'box', stock_milli: 12500, stock_units: 12 }], '12'],
  ]);
  await checkTable(page, 'invLow', [
    [[{ sold_by: 'weight', stock_milli: 499, stock_units: 0 }], true],
    [[{ sold_by: 'weight', stock_milli: 500, stock_units: 0 }], false],
    [[{ sold_by: 'piece', stock_milli: 9000, stock_units: 9 }], true],
    [[{ sold_by: 'piece', stock_milli: 10000, stock_units: 10 }], false],
  ]);
  const now = 1_700_000_000_000;
  const week = 604_800_000;
  await checkTable(page, 'expState', [
    [[{}, now], null],
    [[{ expires_ms: null }, now], null],
    [[{ expires_ms: now }, now], 'expired'],
    [[{ expires_ms: now + 1 }, now], 'soon'],
    [[{ expires_ms: now + week }, now], 'soon'],
    [[{ expires_ms: now + week + 1 }, now], null],
  ]);
  await checkTable(page, 'esc', [
    [[`<a href="x" title='y'>&</a>`], '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
    [[null], ''],
    [[12], '12'],
  ]);
  await checkTable(page, 'userInitials', [
    [['María José López'], 'MJ'],
    [['  ana '], 'A'],
    [[''], '?'],
  ]);
  await checkTable(page, 'roleLabel', [
    [['admin'], 'Administrador'], [['inventarista'], 'Inventarista'], [['cajero'], 'Cajero'], [[undefined], 'Cajero'],
  ]);
  await checkTable(page, 'prodCat', [
    [[{ sku: 'DUL-003', category: '  ' }], 'Chocolates'],
    [[{ sku: 'DUL-003', category: ' Galletas ' }], 'Galletas'],
    [[{ sku: 'X-1' }], 'Dulces'],
  ]);
});

pageTest('feature flags and the terminal settings fall back to their defaults', async ({ page }) => {
  await openTill(page, shared.api);
  const flags = await page.evaluate(() => {
    const keys = ['inventory', 'costs', 'expiry', 'packages', 'supplies', 'promos'];
    const read = () => keys.map((k) => featOn(k));
    const saved = bizCfg;
    bizCfg = null;
    const none = read();
    bizCfg = { features: { inventory: false, expiry: true } };
    const some = read();
    bizCfg = saved;
    return { none, some, configured: read() };
  });
  assert.deepEqual(flags, {
    none: [true, true, false, true, true, true],
    some: [false, true, true, true, true, true],
    configured: [true, true, false, true, true, true],
  });

  const terminal = await page.evaluate(() => {
    const out = [];
    for (const value of [null, 'no es json', '[1]', '{"input_mode":"touch"}', '{"input_mode":"keyboard"}']) {
      if (value === null) localStorage.removeItem('posTerminal');
      else localStorage.setItem('posTerminal', value);
      out.push([JSON.stringify(termCfg()), kbMode()]);
    }
    return out;
  });
  // This headless browser reports no touch, so an unset mode is keyboard.
  assert.deepEqual(terminal, [
    ['{}', true], ['{}', true], ['{}', true], ['{"input_mode":"touch"}', false], ['{"input_mode":"keyboard"}', true],
  ]);
});

pageTest('the toast fades on its own; the modal opens wide and closes narrow; a date field opens its picker', async ({ page }) => {
  await openTill(page, shared.api);
  await page.evaluate(() => toast('Listo'));
  await toastShows(page, 'Listo');
  await page.locator('#toast.show').waitFor({ state: 'detached' });

  await page.evaluate(() => openModal(html`<h3>Prueba</h3><input type="date" id="d">
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button></div>`, { wide: true }));
  assert.equal(await page.locator('#overlay.show #modal.wide').count(), 1);
  // Clicks inside the dialog keep it open.
  await page.click('#modal h3');
  assert.equal(await page.locator('#overlay.show').count(), 1);

  const picker = await page.evaluate(() => {
    const input = document.getElementById('d');
    let opened = 0;
    input.showPicker = () => opened++;
    input.click();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    input.dispatchEvent(enter);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    return { opened, prevented: enter.defaultPrevented };
  });
  assert.deepEqual(picker, { opened: 2, prevented: true });

  await page.getByRole('button', { name: 'Cancelar' }).click();
  assert.equal(await page.locator('#overlay.show').count(), 0);
  assert.equal(await page.locator('#modal.wide').count(), 0);
});

const primary = (page) => page.evaluate(() => {
  const style = getComputedStyle(document.documentElement);
  return ['--primary', '--brand', '--primary-d', '--primary-soft', '--shadow-2'].map((k) => style.getPropertyValue(k).trim());
});

pageTest('the brand colour applies only as six hex digits', async ({ page }) => {
  await openTill(page, shared.api);
  assert.deepEqual(await primary(page), ['#f97316', '#f97316', '#ea580c', '#fff2e8', '0 8px 24px rgba(15, 23, 42, .10)']);
  for (const value of ['#fff', 'red', '', '  ', '#1e40afx', 'g1e40a', null]) {
    await page.evaluate((v) => applyBrand(v), value);
    assert.equal((await primary(page))[0], '#f97316', JSON.stringify(value));
  }
  for (const [value, colour] of [['1e40af', '#1e40af'], ['#F97316', '#F97316'], ['  #1e40af  ', '#1e40af']]) {
    await page.evaluate((v) => applyBrand(v), value);
    assert.equal((await primary(page))[0], colour, JSON.stringify(value));
  }
  assert.deepEqual(await primary(page), ['#1e40af', '#1e40af', '#193490', '#e0e4f4', '0 12px 32px #1e40af29']);
  assert.equal(await page.$eval('#loginMark', (n) => getComputedStyle(n).backgroundColor), 'rgb(30, 64, 175)');
});

pageTest('a configured brand colour paints the till from the start', async ({ page }) => {
  await withApi(async (own) => {
    await own.bootstrap();
    await own.configure({ brand_color: '#1e40af' });
    await openTill(page, own);
    assert.equal((await primary(page))[0], '#1e40af');
  });
});

const MARKUP = '<img src=x onerror=alert(1)>';
const QUOTE = "x');alert(1);//";

pageTest('names with markup or quotes show as text and never run', async ({ page }) => {
  await withApi(async (own) => {
    await own.bootstrap({ business_name: MARKUP, admin_name: QUOTE, admin_pin: '1234' });
    await openTill(page, own);
    const shown = await page.evaluate(() => displayBizName('<img src=x onerror=alert(1)>'));
    assert.equal(shown, '<img Src=x Onerror=alert(1)>');
    assert.equal(await page.textContent('#loginTitle'), shown);
    assert.equal(await page.textContent('#loginMark'), '<');
    assert.equal(await page.title(), `${shown} · Caja`);

    await signIn(page, '1234');
    assert.equal(await page.textContent('#homeGreet'), `¡Hola, ${QUOTE}! 👋`);
    assert.equal(await page.textContent('#homeBrand'), shown);
    assert.equal(await page.textContent('#cajaUser'), `👤 ${QUOTE} · Administrador`);

    // Markup built the page's way carries the names through data- attributes to an action.
    for (const name of [MARKUP, QUOTE, `"><svg onload=alert(1)>`]) {
      await page.evaluate((n) => {
        window.seen = null;
        ACTIONS.probe = (el) => (window.seen = [el.dataset.name, el.textContent]);
        openModal(html`<h3>${n}</h3><button data-act="probe" data-name="${n}" title="${n}">${n}</button>`);
      }, name);
      await page.click('#modal button');
      assert.deepEqual(await page.evaluate(() => window.seen), [name, name]);
      assert.equal(await page.textContent('#modal h3'), name);
      assert.equal(await page.getAttribute('#modal button', 'title'), name);
      await page.click('#overlay', { position: { x: 5, y: 5 } });
      assert.equal(await page.locator('#overlay.show').count(), 0);
    }
    // A plain string handed to setHtml goes in as text.
    assert.equal(await page.evaluate((n) => {
      setHtml($('modal'), n);
      return $('modal').textContent;
    }, MARKUP), MARKUP);
    assert.equal(await page.locator('img, svg[onload], [onerror]').count(), 0);
  });
});
