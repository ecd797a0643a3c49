// Driving the till page as a person does: open it and wait for its start-up, press PIN keys,
// read the view on screen, the toast and the browser storage.

// Opens the till (or reloads it) and waits until its start-up has finished.
export async function openTill(page, api, { reload = false } = {}) {
  if (reload) await page.reload();
  else await page.goto(`${api.url}/`);
  await page.evaluate(() => booting);
}

// The ids of the views on screen (exactly one when the page is sound).
export function shownViews(page) {
  return page.$$eval('section.view', (views) =>
    views.filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id));
}

export async function shownView(page) {
  const views = await shownViews(page);
  if (views.length !== 1) throw new Error(`views on screen: ${JSON.stringify(views)}`);
  return views[0];
}

export async function pressKeys(page, keys) {
  for (const key of keys) await page.click(`#keypad [data-key="${key}"]`);
}

// Types a PIN and waits for the sign-in answer.
export async function enterPin(page, pin) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/auth/login-pin'));
  await pressKeys(page, pin);
  return answered;
}

// Counts the page's API calls in flight from now on. `settled()` resolves once none has been
// in flight for `quietMs`, so that a session dropped behind the page's back afterwards is met
// by the page's next call, not by one already on its way (the home's loads, the bell).
export function trackApiCalls(page) {
  let inFlight = 0;
  let last = Date.now();
  const isApi = (r) => new URL(r.url()).pathname.startsWith('/api/');
  const ended = (r) => {
    if (!isApi(r)) return;
    inFlight -= 1;
    last = Date.now();
  };
  page.on('request', (r) => {
    if (!isApi(r)) return;
    inFlight += 1;
    last = Date.now();
  });
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  return {
    async settled(quietMs = 300) {
      while (inFlight > 0 || Date.now() - last < quietMs) {
        await new Promise((done) => setTimeout(done, 25));
      }
    },
  };
}

// Signs in on the pad and waits until the role's home is on screen.
export async function signIn(page, pin, home = 'menu') {
  const res = await enterPin(page, pin);
  if (res.status() !== 200) throw new Error(`sign-in answered ${res.status()}`);
  await page.locator(`#${home}.view.active`).waitFor();
}

export function filledDots(page) {
  return page.locator('#pinDots span.on').count();
}

// Waits until the toast shows exactly this text.
export async function toastShows(page, text) {
  await page.waitForFunction((t) => {
    const el = document.getElementById('toast');
    return el.classList.contains('show') && el.textContent === t;
  }, text);
}

export function storage(page) {
  return page.evaluate(() => ({ ...localStorage }));
}

// Opens the page on `view` in a session of the user with that PIN, opened through the API and
// restored by the page as after a reload.
export async function openRestored(page, api, { pin, view }) {
  const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin } });
  await openTill(page, api);
  await page.evaluate(([t, v]) => {
    localStorage.setItem('pos_token', t);
    localStorage.setItem('lastView', v);
  }, [token, view]);
  await openTill(page, api, { reload: true });
}

// Opens the configuration (at `tab` when given, once its panel is drawn) in a session of the
// user with that PIN (the administrator's unless given). The session is opened through the API
// and restored by the page, as after a reload: the pad itself is tested where it is the subject.
export async function openConfig(page, api, { tab = 'negocio', pin = '1234' } = {}) {
  await openRestored(page, api, { pin, view: 'config' });
  await page.locator('.cfg-tab.active[data-tab="negocio"]').waitFor();
  if (tab !== 'negocio') await page.click(`.cfg-tab[data-tab="${tab}"]`);
  await page.locator(`.cfg-tab.active[data-tab="${tab}"]`).waitFor();
}
