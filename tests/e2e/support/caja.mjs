// Driving the till screen: opening it in a signed-in session, reading its cards, cart lines,
// totals and dialogs, pressing its keys.
// Session tokens by server and PIN: one sign-in per user and server serves every test.
const tokens = new Map();

async function tokenFor(api, pin) {
  const key = `${api.url} ${pin}`;
  if (!tokens.has(key)) {
    const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin } });
    tokens.set(key, token);
  }
  return tokens.get(key);
}

// Opens the till in a session of the user with that PIN, restored by the page as after a
// reload, on a terminal in keyboard or touch mode, with the shift question already answered
// for this browser session. Settles once the catalogue and the promotions have been read and
// the grid holds every card.
export async function openCaja(page, api, { pin = '1234', mode = 'keyboard' } = {}) {
  const token = await tokenFor(api, pin);
  // Only in the page itself: a frame of the same origin (the sale note's) shares its storage,
  // and setting it again there would undo what the test set since.
  await page.addInitScript(([t, m]) => {
    if (window !== window.top) return;
    localStorage.setItem('pos_token', t);
    localStorage.setItem('lastView', 'caja');
    localStorage.setItem('posTerminal', JSON.stringify({ input_mode: m }));
    sessionStorage.setItem('shiftGate', 'skip');
  }, [token, mode]);
  await page.goto(`${api.url}/`);
  await page.evaluate(() => booting);
  await page.locator('#caja.view.active').waitFor();
  await page.evaluate(() => cajaLoading);
  await gridSettled(page);
}

// Types into the search box as a person (or a scanner) does, and waits until the grid shows
// every card of that text.
export async function search(page, text) {
  await page.fill('#cajaSearch', text);
  await gridSettled(page);
}

// Waits until the grid shows every card of the search text and chip on screen (the cards past
// its window go in just after the first frame).
export function gridSettled(page) {
  return page.waitForFunction(() => gridSettled());
}

export function cardNames(page) {
  return page.$$eval('#cajaGrid .pcard .pc-name', (els) => els.map((e) => e.textContent));
}

// The card of the product with that exact name.
export function card(page, name) {
  return page.locator('#cajaGrid .pcard').filter({
    has: page.locator('.pc-name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }),
  });
}

// Searches for the product by name and clicks its card.
export async function addByName(page, name, times = 1) {
  await search(page, name);
  for (let i = 0; i < times; i++) await card(page, name).click();
}

// The cart as the screen shows it: one entry per line.
export function cartLines(page) {
  return page.$$eval('#cartLines .cline', (lines) => lines.map((l) => ({
    name: l.querySelector('.cl-name').textContent,
    unit: l.querySelector('.cl-unit').textContent,
    qty: l.querySelector('.cl-qty').textContent,
    amount: l.querySelector('.cl-amt').textContent,
  })));
}

// The informative rows under the lines (bundles and gifts), as their text.
export function cartInfoRows(page) {
  return page.$$eval('#cartLines .cinfo', (rows) => rows.map((r) => r.textContent.replace(/\s+/g, ' ').trim()));
}

// The base before tax, the tax, the discount (null when not shown), the total and the pay
// button's label.
export function totals(page) {
  return page.evaluate(() => ({
    base: document.getElementById('sumBase').textContent,
    tax: document.getElementById('sumTax').textContent,
    discount: document.getElementById('sumDisc')?.textContent ?? null,
    total: document.getElementById('sumTotal').textContent,
    pay: document.getElementById('payLbl').textContent,
    count: document.getElementById('cartCount').textContent,
  }));
}

export const modalText = (page) => page.textContent('#modal');
export const modalShown = (page) =>
  page.evaluate(() => document.getElementById('overlay').classList.contains('show'));

// Presses keys of the keypad in the dialog (digits, "00", "del").
export async function padKeys(page, keys) {
  for (const key of keys) await page.click(`#modal [data-pad] [data-key="${key}"]`);
}

// The cart as POST /api/sales takes it, with the capped discount, from the page's own state.
export function pageSale(page) {
  return page.evaluate(() => ({
    items: cart.map((l) => ({ variant_id: l.item.variant_id, qty_milli: l.qtyMilli })),
    discount_minor: discInfo().disc,
    total: discInfo().total,
  }));
}

// Waits until the toast has said exactly this text, then clears it so that the same text can
// be awaited again. Reads the text rather than the toast's 2.4 s on screen, which a loaded
// machine may let pass before the first look.
export async function toastSaid(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
  await page.evaluate(() => {
    const el = document.getElementById('toast');
    el.textContent = '';
    el.classList.remove('show');
  });
}
