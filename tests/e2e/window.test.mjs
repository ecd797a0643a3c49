// The desktop program's part of the page: the update banner, the updates card and the apply
// notice, and the window buttons. pos-api has none of the program's routes, so a fake program
// answers them here by intercepting the page's calls.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { openConfig, openRestored, openTill, shownView } from './support/till.mjs';
import { toastSaid } from './support/caja.mjs';

useBrowser();

const withShop = (body) => withBusiness({ business_name: 'Dulcería Sol', admin_name: 'Lupita' }, body);

// Requests the offline script answers would pass the interception by.
const FAKE_SHELL = { context: { serviceWorkers: 'block' } };

const UP_TO_DATE = { available: false, checked_ms: 0, current: '0.1.16', error: null, latest: '0.1.16', notes: null };
const NEWER = { ...UP_TO_DATE, available: true, latest: '0.1.17', notes: 'Corte de caja más rápido' };

// Stands in for the program's update and window routes. `shell.check` is what the check
// answers and `shell.apply` what the install answers; `shell.calls` lists the calls received.
async function fakeShell(page, check) {
  const shell = { check, apply: { ok: true, version: check.latest }, calls: [] };
  const take = (answer) => async (route) => {
    const url = new URL(route.request().url());
    shell.calls.push(`${route.request().method()} ${url.pathname}${url.search}`);
    await route.fulfill({ json: answer() });
  };
  await page.route('**/api/update/check**', take(() => shell.check));
  await page.route('**/api/update/apply', take(() => shell.apply));
  await page.route('**/api/window/*', take(() => ({ ok: true })));
  return shell;
}

// Waits until the fake program has received what `done` looks for.
async function until(done) {
  for (let i = 0; i < 300 && !done(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(done());
}

const cardStatus = (page) => page.textContent('#updStatus');
const bannerText = async (page) => (await page.innerText('#upd-banner')).replace(/\s+/g, ' ');

pageTest('outside the desktop program neither the banner, the window buttons nor the updates card show', async ({ page }) => {
  await withShop(async (api) => {
    const res = await api.call('GET', '/api/update/check');
    assert.match(res.type, /text\/html/);
    await openConfig(page, api, { tab: 'acerca' });
    assert.equal(await page.evaluate(() => updState), null);
    assert.deepEqual(await page.$$eval('#upd-banner, #winCtl, .upd-card', (els) => els.length), 0);
    assert.match(await page.textContent('#configPanel'), /web \(siempre al día\)/);
  });
});

pageTest('a newer version shows the banner; the install asks first, shows a refusal and replaces the page once started', async ({ page, expectDialog }) => {
  await withShop(async (api) => {
    const shell = await fakeShell(page, NEWER);
    await openTill(page, api);
    await page.locator('#upd-banner').waitFor();
    assert.equal(await bannerText(page), '🔄 Hay una versión nueva de Zelmor POS (v0.1.17) Actualizar');
    assert.deepEqual(shell.calls, ['GET /api/update/check']);
    assert.equal(await page.locator('#winCtl button').count(), 3);

    const question = 'Se descargará la actualización y la aplicación se cerrará para instalarla. ¿Continuar?';
    const answer = (accept) => expectDialog(async (d) => {
      assert.equal(d.message(), question);
      await (accept ? d.accept() : d.dismiss());
    });
    answer(false);
    await page.click('#upd-banner >> text=Actualizar');
    await page.waitForFunction(() => document.getElementById('upd-banner'));
    assert.deepEqual(shell.calls, ['GET /api/update/check']);

    shell.apply = { error: 'la verificación del instalador falló (SHA-256)', ok: false };
    answer(true);
    await page.click('#upd-banner >> text=Actualizar');
    await toastSaid(page, 'Error: la verificación del instalador falló (SHA-256)');
    shell.apply = { ok: false };
    answer(true);
    await page.click('#upd-banner >> text=Actualizar');
    await toastSaid(page, 'Error: no se pudo actualizar');
    assert.equal(await shownView(page), 'login');

    shell.apply = { ok: true, version: '0.1.17' };
    answer(true);
    await page.click('#upd-banner >> text=Actualizar');
    await page.locator('.page-end').waitFor();
    assert.equal((await page.innerText('.page-end')).replace(/\s+/g, ' ').trim(),
      '⬇️ Instalando la actualización… La aplicación se cerrará y se abrirá el instalador. Al terminar, ábrela de nuevo.');
    assert.deepEqual(await page.$$eval('body > *', (els) => els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.className)), ['page-end']);
    // The question answered no sent nothing.
    assert.deepEqual(shell.calls.slice(1), Array(3).fill('POST /api/update/apply'));
  });
}, FAKE_SHELL);

const CARD_CASES = [
  { state: UP_TO_DATE, status: '✅ Estás al día (v0.1.16)', toast: 'Estás al día ✓', apply: false },
  { state: { ...UP_TO_DATE, checked_ms: Date.UTC(2025, 2, 9, 15, 4) }, status: /^✅ Estás al día \(v0\.1\.16\) · revisado 09.mar.+\d\d:\d\d/, toast: 'Estás al día ✓', apply: false },
  { state: { ...UP_TO_DATE, error: 'no se pudo consultar: tiempo agotado' }, status: '⚠️ no se pudo consultar: tiempo agotado', toast: 'No se pudo buscar: revisa tu conexión', apply: false },
  { state: NEWER, status: '🎉 Hay una versión nueva: v0.1.17 — Corte de caja más rápido', banner: true, apply: true },
  { state: { ...NEWER, notes: null }, status: '🎉 Hay una versión nueva: v0.1.17', banner: true, apply: true },
];

pageTest('the updates card: its status for each answer, and a check on demand asks the program to fetch now', async ({ page }) => {
  await withShop(async (api) => {
    const shell = await fakeShell(page, UP_TO_DATE);
    await openConfig(page, api, { tab: 'acerca' });
    await page.waitForFunction(() => updState !== null);
    await page.click('.cfg-tab[data-tab="acerca"]');
    assert.match((await page.innerText('.upd-card')).replace(/\s+/g, ' '), /^Actualizaciones 🔄 La app busca actualizaciones al abrir y una vez al día\. También puedes buscarlas ahora mismo\./);
    assert.match(await page.textContent('#configPanel'), /Versión0\.1\.16/);
    assert.equal(await page.locator('#upd-banner').count(), 0);

    for (const { state, status, toast, banner, apply } of CARD_CASES) {
      shell.check = state;
      const checked = shell.calls.length;
      await page.click('text=🔄 Buscar actualizaciones');
      await page.waitForFunction(() => document.getElementById('updStatus').textContent !== 'Buscando…');
      if (toast) await toastSaid(page, toast);
      await until(() => shell.calls.length > checked);
      assert.deepEqual(shell.calls.slice(checked), ['GET /api/update/check?force=1']);
      // The panel is drawn again from the new answer.
      const shown = await cardStatus(page);
      if (status instanceof RegExp) assert.match(shown, status);
      else assert.equal(shown, status);
      const applyButton = page.locator('.upd-card [data-act="upd-apply"]');
      assert.equal(await applyButton.count(), apply ? 1 : 0, shown);
      if (apply) assert.equal(await applyButton.textContent(), `⬇️ Descargar y actualizar a v${state.latest}`);
      if (banner) assert.equal(await page.locator('#upd-banner').count(), 1);
    }
    // The banner, once shown, stays; a check the program does not answer changes nothing.
    await page.unroute('**/api/update/check**');
    await page.route('**/api/update/check**', (route) => route.abort());
    await page.click('text=🔄 Buscar actualizaciones');
    await page.waitForFunction(() => document.getElementById('updStatus')?.textContent.startsWith('🎉'));
    assert.equal(await page.locator('#upd-banner').count(), 1);
  });
}, FAKE_SHELL);

pageTest('the window buttons call the program; closing asks first and then says goodbye', async ({ page, expectDialog }) => {
  await withShop(async (api) => {
    const shell = await fakeShell(page, UP_TO_DATE);
    await openTill(page, api);
    await page.locator('#winCtl').waitFor();
    assert.deepEqual(await page.$$eval('#winCtl button', (b) => b.map((n) => [n.textContent.trim(), n.title])), [
      ['—', 'Minimizar'], ['', 'Pantalla completa / ventana'], ['✕', 'Cerrar Zelmor POS'],
    ]);
    // The fullscreen sign is drawn: no font has it.
    assert.deepEqual(await page.$eval('#winCtl [data-act="win-full"] svg', (g) => [g.getBoundingClientRect().width, g.getBoundingClientRect().height]), [14, 14]);
    assert.equal(await page.locator('#upd-banner').count(), 0);
    const windowCalls = () => shell.calls.filter((c) => c.includes('/window/'));

    await page.click('#winCtl [title="Minimizar"]');
    await page.click('#winCtl [title="Pantalla completa / ventana"]');
    await until(() => windowCalls().length === 2);
    await expectDialog(async (d) => {
      assert.equal(d.message(), '¿Cerrar Zelmor POS?');
      await d.dismiss();
    });
    await page.click('#winCtl [title="Cerrar Zelmor POS"]');
    assert.equal(await shownView(page), 'login');
    assert.equal(await page.locator('.page-end').count(), 0);

    expectDialog((d) => d.accept());
    await page.click('#winCtl [title="Cerrar Zelmor POS"]');
    await page.locator('.page-end').waitFor();
    assert.equal(await page.innerText('.page-end'), 'Hasta pronto 👋');
    await until(() => windowCalls().length === 3);
    assert.deepEqual(windowCalls(), ['POST /api/window/minimize', 'POST /api/window/fullscreen', 'POST /api/window/close']);
  });
}, FAKE_SHELL);

// The boxes of the window buttons and of the top bar's buttons they would lie over.
function overlaps(page) {
  return page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const win = box(document.getElementById('winCtl'));
    const meets = (r) => r.left < win.right && r.right > win.left && r.top < win.bottom && r.bottom > win.top;
    return [...document.querySelectorAll('#topbar button')].filter((b) => b.offsetParent && meets(box(b)))
      .map((b) => b.textContent.trim());
  });
}

pageTest('in the program\'s window the top bar leaves the window buttons their room: the account chip opens its menu', async ({ page }) => {
  await withShop(async (api) => {
    await fakeShell(page, UP_TO_DATE);
    for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
      await page.setViewportSize(size);
      await openRestored(page, api, { pin: '1234', view: 'menu' });
      await page.locator('#winCtl').waitFor();
      assert.deepEqual(await overlaps(page), [], `${size.width} x ${size.height}`);
      // The chip's own right end, where its ▾ is, opens the account menu and asks nothing.
      await page.click('.tb-user', { position: { x: (await page.locator('.tb-user').boundingBox()).width - 6, y: 10 } });
      assert.equal(await page.locator('#acctMenu').isVisible(), true);
    }
  });
}, FAKE_SHELL);
