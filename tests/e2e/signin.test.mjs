// Signing in on the till: the PIN pad and its failures, the session kept across reloads and
// dropped when the API no longer takes it, logout, and the views each role may open.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withApi } from './support/api.mjs';
import {
  enterPin, filledDots, openTill, pressKeys, shownView, signIn, storage, toastShows,
  trackApiCalls,
} from './support/till.mjs';

useBrowser();

// Each test on a business set up with its administrator Lupita (PIN 1234).
function withBusiness(body) {
  return withApi(async (api) => {
    await api.bootstrap({ business_name: 'ABARROTES LUPITA', admin_name: 'Lupita', admin_pin: '1234' });
    await body(api);
  });
}

pageTest('the PIN pad: key order, four dots, a fifth digit and ⌫ on an empty pad change nothing', async ({ page }) => {
  await withBusiness(async (api) => {
    await openTill(page, api);
    assert.equal(await shownView(page), 'login');
    assert.equal(await page.textContent('#loginTitle'), 'Abarrotes Lupita');
    assert.equal(await page.textContent('#loginMark'), 'A');
    assert.equal(await page.title(), 'Abarrotes Lupita · Caja');

    const keys = await page.$$eval('#keypad button', (b) => b.map((k) => [k.textContent, getComputedStyle(k).visibility]));
    assert.deepEqual(keys, [
      ['7', 'visible'], ['8', 'visible'], ['9', 'visible'],
      ['4', 'visible'], ['5', 'visible'], ['6', 'visible'],
      ['1', 'visible'], ['2', 'visible'], ['3', 'visible'],
      ['', 'hidden'], ['0', 'visible'], ['⌫', 'visible'],
    ]);
    assert.equal(await page.locator('#pinDots span').count(), 4);

    await pressKeys(page, ['del']);
    assert.equal(await filledDots(page), 0);
    await pressKeys(page, ['1', '2']);
    assert.equal(await filledDots(page), 2);
    await pressKeys(page, ['del']);
    assert.equal(await filledDots(page), 1);

    const sent = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/auth/login-pin')) sent.push(r.postDataJSON());
    });
    // The fifth digit comes inside the 140 ms before the check starts.
    await page.evaluate(() => ['2', '3', '4', '9'].forEach((k) => lpress(k)));
    assert.equal(await filledDots(page), 4);
    await page.locator('#menu.view.active').waitFor();
    assert.deepEqual(sent, [{ pin: '1234' }]);

    assert.equal(await page.textContent('#homeGreet'), '¡Hola, Lupita! 👋');
    assert.equal(await page.textContent('#cajaUser'), '👤 Lupita · Administrador');
    assert.equal(await filledDots(page), 0);
    assert.ok(await page.locator('body.has-nav').count());
    const stored = await storage(page);
    assert.equal(stored.lastView, 'menu');
    assert.equal((await api.call('GET', '/api/auth/me', { token: stored.pos_token })).json.name, 'Lupita');
  });
});

pageTest('a wrong PIN says "PIN incorrecto" and clears the pad; the sixth is refused for a while', async ({ page }) => {
  await withBusiness(async (api) => {
    await openTill(page, api);

    // Keys pressed while the check runs are ignored.
    let release;
    const held = new Promise((done) => (release = done));
    await page.route('**/api/auth/login-pin', async (route) => {
      await held;
      await route.continue();
    });
    await pressKeys(page, ['9', '9', '9', '9']);
    await page.waitForFunction(() => loginBusy);
    await pressKeys(page, ['del', '5', '5']);
    assert.equal(await filledDots(page), 4);
    const first = page.waitForResponse((r) => r.url().endsWith('/api/auth/login-pin'));
    release();
    assert.equal((await first).status(), 401);
    await toastShows(page, 'PIN incorrecto');
    assert.equal(await filledDots(page), 0);
    await page.unroute('**/api/auth/login-pin');

    for (let attempt = 2; attempt <= 5; attempt++) {
      assert.equal((await enterPin(page, '9999')).status(), 401, `attempt ${attempt}`);
      await toastShows(page, 'PIN incorrecto');
      assert.equal(await filledDots(page), 0);
    }
    // Locked now, even for the right PIN.
    assert.equal((await enterPin(page, '1234')).status(), 429);
    await toastShows(page, 'Demasiados intentos. Espera unos segundos.');
    assert.equal(await filledDots(page), 0);
    assert.equal(await shownView(page), 'login');
    assert.equal((await storage(page)).pos_token, undefined);
  });
});

// A file from before PINs were kept apart may give two active users one PIN: the pad is told
// so (409), shows who may sign in, and the name picked signs in by user name with that PIN.
pageTest('a PIN of more than one user asks who is signing in and signs in by user name', async ({ page }) => {
  await withBusiness(async (api) => {
    await api.ok('POST', '/api/users', { token: api.token, body: { name: 'Beto', username: 'beto', pin: '5678' } });
    await openTill(page, api);
    await page.route('**/api/auth/login-pin', (route) => route.fulfill({
      status: 409, contentType: 'text/plain; charset=utf-8',
      body: 'ese PIN es de más de un usuario: entra con tu usuario',
    }));
    const sent = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/auth/login')) sent.push(r.postDataJSON());
    });
    await enterPin(page, ['5', '6', '7', '8']);
    await toastShows(page, 'ese PIN es de más de un usuario: entra con tu usuario');
    assert.deepEqual(await page.$$eval('#keypad .pin-owners button', (b) => b.map((k) => k.textContent.trim())),
      ['Beto', 'Lupita', 'Volver']);
    assert.equal(await filledDots(page), 0);
    await page.click('#keypad [data-act="pin-as"][data-username="beto"]');
    await page.locator('#menu.view.active').waitFor();
    assert.deepEqual(sent, [{ username: 'beto', pin: '5678' }]);
    assert.equal(await page.textContent('#homeGreet'), '¡Hola, Beto! 👋');
  });
});

pageTest('an unreachable API says "No se pudo conectar" and clears the pad', async ({ page }) => {
  await withBusiness(async (api) => {
    await openTill(page, api);
    await page.route('**/api/auth/login-pin', (route) => route.abort());
    await pressKeys(page, ['1', '2', '3', '4']);
    await toastShows(page, 'No se pudo conectar');
    assert.equal(await filledDots(page), 0);
    await pressKeys(page, ['1']);
    assert.equal(await filledDots(page), 1);
  });
});

pageTest('a busy server is said as such, not as a wrong PIN', async ({ page }) => {
  await withBusiness(async (api) => {
    await openTill(page, api);
    await page.route('**/api/auth/login-pin', (route) =>
      route.fulfill({ status: 503, contentType: 'text/plain; charset=utf-8', body: 'servidor ocupado, intenta de nuevo' }));
    await pressKeys(page, ['1', '2', '3', '4']);
    await toastShows(page, 'Error: servidor ocupado, intenta de nuevo');
    assert.equal(await filledDots(page), 0);
    await page.unroute('**/api/auth/login-pin');
    await signIn(page, '1234');
  });
});

pageTest('a reload brings the session back at its last view', async ({ page }) => {
  await withBusiness(async (api) => {
    await openTill(page, api);
    await signIn(page, '1234');
    // The shift question is answered for this browser session, so no dialog covers the till.
    await page.evaluate(() => sessionStorage.setItem('shiftGate', 'skip'));
    await page.evaluate(() => gotoView('caja'));
    assert.equal(await shownView(page), 'caja');

    await openTill(page, api, { reload: true });
    assert.equal(await shownView(page), 'caja');
    assert.equal(await page.textContent('#cajaUser'), '👤 Lupita · Administrador');
    assert.equal(await page.textContent('#homeGreet'), '¡Hola, Lupita! 👋');

    await page.getByRole('button', { name: '← Menú' }).click();
    assert.equal(await shownView(page), 'menu');
    assert.equal((await storage(page)).lastView, 'menu');

    // A view without a loader of its own comes back as the home screen.
    await page.evaluate(() => showView('ficha'));
    assert.equal((await storage(page)).lastView, 'ficha');
    await openTill(page, api, { reload: true });
    assert.equal(await shownView(page), 'menu');
  });
});

pageTest('a stored token the API no longer takes is dropped without a word', async ({ page }) => {
  await withBusiness(async (api) => {
    const stale = (await api.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } })).token;
    await api.ok('POST', '/api/auth/logout', { token: stale });
    await page.goto(`${api.url}/`);
    await page.evaluate((token) => {
      localStorage.setItem('pos_token', token);
      localStorage.setItem('lastView', 'caja');
    }, stale);

    await openTill(page, api, { reload: true });
    assert.equal(await shownView(page), 'login');
    assert.equal((await storage(page)).pos_token, undefined);
    assert.equal(await page.textContent('#toast'), '');
    assert.equal(await page.locator('body.has-nav').count(), 0);
  });
});

pageTest('logout ends the session and forgets the shift answer; a session already gone says it expired', async ({ page }) => {
  await withBusiness(async (api) => {
    await openTill(page, api);
    await signIn(page, '1234');
    const { pos_token: token } = await storage(page);
    await page.evaluate(() => sessionStorage.setItem('shiftGate', 'open'));

    await page.getByRole('button', { name: 'Cerrar sesión' }).click();
    await page.locator('#login.view.active').waitFor();
    assert.equal(await page.locator('body.has-nav').count(), 0);
    assert.equal((await storage(page)).pos_token, undefined);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('shiftGate')), null);
    assert.equal(await page.evaluate(() => currentUser), null);
    assert.equal((await api.call('GET', '/api/auth/me', { token })).status, 401);
    assert.equal(await page.textContent('#toast'), '');

    // Signed in again, the API drops the session behind the page's back once the home's own
    // loads are answered, so the logout is what finds it gone.
    const calls = trackApiCalls(page);
    await signIn(page, '1234');
    await calls.settled();
    const { pos_token: second } = await storage(page);
    await api.ok('POST', '/api/auth/logout', { token: second });
    await page.getByRole('button', { name: 'Cerrar sesión' }).click();
    await toastShows(page, 'Tu sesión expiró. Inicia de nuevo.');
    assert.equal(await shownView(page), 'login');
    assert.equal((await storage(page)).pos_token, undefined);
  });
});

pageTest('api: a 403 says so and hands back the answer; a 401 while signed in ends the session', async ({ page }) => {
  await withBusiness(async (api) => {
    await api.user({ name: 'Beto', username: 'beto', pin: '2222', role: 'cajero' });
    await openTill(page, api);
    await signIn(page, '2222');
    const refused = await page.evaluate(async () => {
      const res = await api('/users');
      return [res.status, await res.text()];
    });
    assert.deepEqual(refused, [403, 'requiere administrador']);
    await toastShows(page, '🔒 No tienes permiso para esta acción');
    // A screen that then shows the API's text replaces the permission toast.
    await page.evaluate(async () => toastError(await api('/users')));
    await toastShows(page, 'Error: requiere administrador');

    const { pos_token: token } = await storage(page);
    await api.ok('POST', '/api/auth/logout', { token });
    const failed = await page.evaluate(async () => {
      cart = [{ id: 'x' }];
      descuentoActual = 500;
      clienteSel = { id: 'c' };
      held = [{ id: 1 }];
      try {
        await api('/products');
        return 'answered';
      } catch (e) {
        return [e.message, cart.length, descuentoActual, clienteSel, held.length, currentUser];
      }
    });
    assert.deepEqual(failed, ['sesión vencida', 0, 0, null, 0, null]);
    await toastShows(page, 'Tu sesión expiró. Inicia de nuevo.');
    assert.equal(await shownView(page), 'login');
    assert.equal((await storage(page)).pos_token, undefined);
  });
});

const VIEWS = ['menu', 'caja', 'config', 'clientes', 'inventario', 'ficha', 'nuevoprod', 'reportes', 'arqueo', 'finanzas'];

const ROLES = [
  { role: 'admin', pin: '1234', label: 'Administrador', home: 'menu', views: VIEWS },
  { role: 'cajero', pin: '2222', label: 'Cajero', home: 'menu', views: ['menu', 'caja', 'clientes', 'arqueo', 'finanzas'] },
  { role: 'inventarista', pin: '3333', label: 'Inventarista', home: 'inventario', views: ['inventario', 'ficha', 'nuevoprod'] },
];

pageTest('each role opens its own views; any other says "No tienes permiso para esa sección" and goes home', async ({ page }) => {
  await withBusiness(async (api) => {
    await api.user({ name: 'Beto', username: 'beto', pin: '2222', role: 'cajero' });
    await api.user({ name: 'Ceci', username: 'ceci', pin: '3333', role: 'inventarista' });
    await openTill(page, api);
    for (const { role, pin, label, home, views } of ROLES) {
      await signIn(page, pin, home);
      assert.match(await page.textContent('#cajaUser'), new RegExp(` · ${label}$`), role);
      for (const id of VIEWS) {
        const outcome = await page.evaluate((view) => {
          document.getElementById('toast').textContent = '';
          showView(view);
          const active = [...document.querySelectorAll('section.view.active')].map((v) => v.id);
          return { active, toast: document.getElementById('toast').textContent };
        }, id);
        const allowed = views.includes(id);
        assert.deepEqual(outcome, {
          active: [allowed ? id : home],
          toast: allowed ? '' : 'No tienes permiso para esa sección',
        }, `${role} -> ${id}`);
      }
      // The sign-in and wizard views are never refused.
      assert.deepEqual(await page.evaluate(() => {
        showView('onboarding');
        return document.querySelector('section.view.active').id;
      }), 'onboarding');
      await page.evaluate(() => logout());
      await page.locator('#login.view.active').waitFor();
    }
  });
});

pageTest('a restored last view the role may not open falls back to its home with the permission toast', async ({ page }) => {
  await withBusiness(async (api) => {
    await api.user({ name: 'Ceci', username: 'ceci', pin: '3333', role: 'inventarista' });
    await openTill(page, api);
    await signIn(page, '3333', 'inventario');
    await page.evaluate(() => localStorage.setItem('lastView', 'ficha'));
    await openTill(page, api, { reload: true });
    assert.equal(await shownView(page), 'inventario');
    await toastShows(page, 'No tienes permiso para esa sección');
  });
});
