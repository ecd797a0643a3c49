// Sign-in view: the PIN pad, session restore and expiry, logout.

// Keypad rows 7 8 9 / 4 5 6 / 1 2 3 / (blank) 0 ⌫.
const PAD_KEYS = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '', '0', 'del'];
const PIN_SUBMIT_MS = 140;
let pinTimer = 0;

// The roster of active users (an empty list when it cannot be read), then the pad. True when
// the server answered it.
async function loadRoster() {
  let read = false;
  try {
    const res = await plain('/auth/users');
    const list = res.ok ? await jsonOf(res) : null;
    read = Array.isArray(list);
    roster = read ? list : [];
  } catch {
    roster = [];
  }
  renderLogin();
  return read;
}

// The pad's card while the server cannot be reached: it says so and that it keeps trying, in
// place of the dots and the keys that could sign no one in.
function showOffline(shown) {
  $('loginOffline').hidden = !shown;
  $('login').classList.toggle('offline', shown);
}

function renderPinDots() {
  const dots = [];
  for (let i = 0; i < PIN_LEN; i++) {
    dots.push(html`<span class="${i < pinStr.length ? 'on' : ''}"></span>`);
  }
  setHtml($('pinDots'), html`${dots}`);
}

function renderLogin() {
  renderPinDots();
  setHtml($('keypad'), html`${PAD_KEYS.map((key) => {
    if (key === '') {
      return html`<button class="blank" tabindex="-1" aria-hidden="true" disabled></button>`;
    }
    const label = key === 'del' ? '⌫' : key;
    return html`<button data-act="pin" data-key="${key}">${label}</button>`;
  })}`);
}

ACTIONS.pin = (el) => lpress(el.dataset.key);

function lpress(key) {
  if (loginBusy) return;
  if (key === 'del') {
    pinStr = pinStr.slice(0, -1);
    clearTimeout(pinTimer);
  } else if (/^\d$/.test(key) && pinStr.length < PIN_LEN) {
    pinStr += key;
    if (pinStr.length === PIN_LEN) pinTimer = setTimeout(validate, PIN_SUBMIT_MS);
  }
  renderPinDots();
}

function clearPin() {
  pinStr = '';
  loginBusy = false;
  renderPinDots();
}

// Signs in with the four digits typed.
async function validate() {
  if (pinStr.length !== PIN_LEN || loginBusy) return;
  loginBusy = true;
  let signed = null;
  try {
    const res = await plain('/auth/login-pin', jsonReq('POST', { pin: pinStr }));
    if (res.status === 409) {
      // More than one user holds this PIN (an older file): the cashier says who they are.
      let text = '';
      try {
        text = await res.text();
      } catch {}
      toast(text);
      const pin = pinStr;
      clearPin();
      showPinOwners(pin);
      return;
    }
    if (!res.ok) {
      // 429 is the lockout; a 503 (busy, or stopping) is the server's own text, not a wrong PIN.
      if (res.status === 503) await toastError(res);
      else toast(res.status === 429 ? 'Demasiados intentos. Espera unos segundos.' : 'PIN incorrecto');
      clearPin();
      return;
    }
    signed = await jsonOf(res);
  } catch {}
  if (!signed?.token || !signed.user) {
    toast('No se pudo conectar');
    clearPin();
    return;
  }
  enterAs(signed);
}

function enterAs(signed) {
  store.set(TOKEN_KEY, signed.token);
  setSignedIn(signed.user);
  clearPin();
  goHome();
}

// A PIN more than one user holds: the roster in place of the pad, and the typed PIN kept until
// the cashier picks their name (or goes back to the pad).
let sharedPin = '';
function showPinOwners(pin) {
  sharedPin = pin;
  setHtml($('keypad'), html`<div class="pin-owners"><p>¿Quién eres?</p>
    ${roster.map((u) => html`<button class="ibtn" data-act="pin-as" data-username="${u.username}"
      >${u.name}</button>`)}
    <button class="btn-cancel" data-act="pin-back">Volver</button></div>`);
}

ACTIONS['pin-back'] = () => {
  sharedPin = '';
  clearPin();
  renderLogin();
};

ACTIONS['pin-as'] = async (el) => {
  if (loginBusy || !sharedPin) return;
  loginBusy = true;
  let signed = null;
  try {
    const res = await plain('/auth/login',
      jsonReq('POST', { username: el.dataset.username, pin: sharedPin }));
    if (!res.ok) {
      if (res.status === 401) toast('PIN incorrecto');
      else await toastError(res);
      loginBusy = false;
      return;
    }
    signed = await jsonOf(res);
  } catch {}
  loginBusy = false;
  if (!signed?.token || !signed.user) return toast('No se pudo conectar');
  sharedPin = '';
  enterAs(signed);
};

function setSignedIn(user) {
  currentUser = { id: user.id, name: user.name, role: user.role };
  $('homeGreet').textContent = `¡Hola, ${user.name}! 👋`;
  $('cajaUser').textContent = `👤 ${user.name} · ${roleLabel(user.role)}`;
  moveStoredCentral();
}

// Brings back the stored session at its last view; false when there is none the API accepts.
async function restoreSession() {
  if (!store.get(TOKEN_KEY)) return false;
  try {
    const res = await api('/auth/me');
    const me = res.ok ? await jsonOf(res) : null;
    if (!me) return false;
    setSignedIn(me);
    gotoView(store.get('lastView') || 'menu');
    return true;
  } catch {
    return false;
  }
}

// What a sale in progress leaves in memory; a new session starts without it.
function forgetSale() {
  cart = [];
  descuentoActual = 0;
  clienteSel = null;
  soldSale = null;
  saleKey = null;
  // A charge waiting to be confirmed stays in the session storage: the next session's till
  // offers it again.
  pendingSale = null;
  held = [];
}

// The API refused the token: it is dropped; a signed-in page goes back to the pad.
function onSessionExpired() {
  store.del(TOKEN_KEY);
  if (!currentUser) return;
  currentUser = null;
  forgetSale();
  forgetHome();
  toast('Tu sesión expiró. Inicia de nuevo.');
  loadRoster();
  showView('login');
}

async function logout() {
  // The server ends the session in any case; when it could not store that, it says so, and the
  // cashier is told (the token is dropped here all the same).
  try {
    const res = await api('/auth/logout', { method: 'POST' });
    if (!res.ok) await toastError(res);
  } catch {}
  store.del(TOKEN_KEY);
  store.delSession('shiftGate');
  currentUser = null;
  clearTimeout(pinTimer);
  pinStr = '';
  forgetSale();
  forgetHome();
  renderHeldBadge();
  renderCart();
  closeCartSheet();
  loadRoster();
  showView('login');
}
