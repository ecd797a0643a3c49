// First-run wizard (view onboarding): a new business with its administrator, or this till
// connected to a central node. A till with no user that joined its central is then given its
// administrator (the sign-in pad has no one to sign in): the business is the central's, asked
// here only when the central does not tell it.

let obBusy = false;  // a setup or connection is running; a second press would repeat it
let obAskBusiness = false;  // the joined till's central told no business name

const needsOnboarding = () => store.get('onboarded') === null;

function startOnboarding() {
  showView('onboarding');
  obStep('choice');
}

function obField(id, label, placeholder, attrs = raw('')) {
  return html`<label class="field"><span>${label}</span>
    <input id="${id}" placeholder="${placeholder}" ${attrs}></label>`;
}

const obBack = () => html`<div class="ob-skip">
  <button class="chip" data-act="ob-step" data-step="choice">← Atrás</button></div>`;

const PIN_ATTRS = raw(`type="password" inputmode="numeric" maxlength="${PIN_LEN}" autocomplete="off"`);

const URL_ATTRS = raw('type="url" autocomplete="off"');
const KEY_ATTRS = raw('autocomplete="off" spellcheck="false"');

const OB_CONNECT_NOTE =
  'Conecta esta caja al central de tu negocio para jalar catálogo, sucursales, clientes y stock.';
const OB_JOINED_NOTE =
  'Esta caja ya tiene el catálogo del central. Crea la cuenta de administrador de esta caja para abrirla.';
// The server's answer to a setup that named no business when the central tells none.
const OB_NO_BUSINESS = 'el nombre del negocio es obligatorio';

const obGiroField = () => html`<label class="field"><span>Giro</span><select id="obGiro">
  ${GIROS.map((g) => html`<option value="${g.key}">${g.label}</option>`)}</select></label>`;

const obAdminFields = () => html`<h3 class="ob-head">Tu cuenta de administrador 👤</h3>
  ${obField('obAdmin', 'Tu nombre', 'Lupita')}
  ${obField('obPin', `PIN de administrador (${PIN_LEN} dígitos)`, '••••', PIN_ATTRS)}`;

const OB_STEPS = {
  choice: () => html`
    <button class="btn-brand ob-wide" data-act="ob-step" data-step="nuevo">Crear negocio nuevo</button>
    <button class="ibtn ob-wide" data-act="ob-step" data-step="conectar"
      >Conectar a un central existente</button>
    ${roster.length ? html`<div class="ob-skip">
      <button class="chip" data-act="ob-skip">Omitir por ahora</button></div>` : ''}`,
  nuevo: () => html`<div class="ob-cols"><div>
    ${obField('obBiz', 'Nombre del negocio', 'Mi Tiendita')}
    ${obGiroField()}
    ${obField('obCaja', 'Nombre de esta caja', 'Caja 1')}</div>
    <div><hr class="ob-sep">
    ${obAdminFields()}</div></div>
    <button class="btn-brand ob-wide" data-act="ob-new">Empezar</button>
    ${obBack()}`,
  // After a join on a till with no user; the business is asked only once the central has not
  // told it (obAskBusiness).
  admin: () => html`
    <p class="ob-note">${OB_JOINED_NOTE}</p>
    ${obAskBusiness ? html`<div class="ob-cols"><div>
      ${obField('obBiz', 'Nombre del negocio', 'Mi Tiendita')}
      ${obGiroField()}</div>
      <div><hr class="ob-sep">${obAdminFields()}</div></div>` : obAdminFields()}
    <button class="btn-brand ob-wide" data-act="ob-admin">Empezar</button>`,
  conectar: () => html`
    <p class="ob-note">${OB_CONNECT_NOTE}</p>
    <div class="ob-cols"><div>
    ${obField('obUrl', 'URL del central', 'https://central.example.com', URL_ATTRS)}
    ${obField('obKey', 'Clave de sincronización del central',
      'la ve su administrador en Configuración → Sincronización', KEY_ATTRS)}</div>
    <div>${obField('obCaja', 'Nombre de esta caja', 'Caja 2')}
    ${roster.length ? obField('obPin', `PIN de administrador de esta caja (${PIN_LEN} dígitos)`, '••••', PIN_ATTRS) : ''}
    </div></div>
    <button class="btn-brand ob-wide" data-act="ob-connect">Conectar y sincronizar</button>
    ${obBack()}`,
};

function obStep(step) {
  setHtml($('obBody'), OB_STEPS[step]());
}

ACTIONS['ob-step'] = (el) => obStep(el.dataset.step);
ACTIONS['ob-new'] = () => obFinishNew();
ACTIONS['ob-connect'] = () => obFinishConnect();
ACTIONS['ob-skip'] = () => obSkip();
ACTIONS['ob-admin'] = () => obFinishAdmin();

const obValue = (id) => $(id).value.trim();

// The administrator's name and PIN as typed, or null once the wizard has said what is missing.
function obAccount() {
  const admin = obValue('obAdmin');
  const pin = obValue('obPin');
  if (!admin) toast('Escribe tu nombre (serás el administrador)');
  else if (!pinOk(pin)) toast(`El PIN debe ser de ${PIN_LEN} dígitos`);
  else return { admin_name: admin, admin_pin: pin };
  return null;
}

// Makes the first administrator and opens the page again signed in, with the till's settings
// and, when named, the view it opens on. A system that already has users says so and leaves the
// wizard. Any other refusal is handed back unread.
async function obBootstrap(body, cfg, view) {
  const res = await plain('/bootstrap', jsonReq('POST', body));
  if (res.status === 409) {
    toast('Este sistema ya tiene usuarios: entra como administrador y edita en Configuración');
    await obDone();
    return null;
  }
  if (!res.ok) return res;
  const answer = await jsonOf(res);
  if (!answer?.token) throw new Error('sin token');
  store.set(TOKEN_KEY, answer.token);
  saveTermCfg(cfg);
  store.set('onboarded', '1');
  if (view) store.set('lastView', view);
  location.reload();
  return null;
}

async function obFinishNew() {
  if (obBusy) return;
  const business = obValue('obBiz');
  if (!business) return toast('Escribe el nombre del negocio');
  const caja = obValue('obCaja') || 'Caja 1';
  const account = obAccount();
  if (!account) return;
  obBusy = true;
  try {
    const body = { business_name: business, giro: $('obGiro').value, branch: caja, ...account };
    const res = await obBootstrap(body, { caja_name: caja, caja_num: '1' });
    if (res) await toastError(res);
  } catch {
    toast('No se pudo guardar');
  } finally {
    obBusy = false;
  }
}

const OB_NOT_ADMIN = 'Ese PIN no es de un administrador: escribe el PIN del administrador de esta caja';

// Signs in with this till's administrator PIN (only an administrator sets the central: any
// other user's session is closed again and nothing is kept); the session, or none.
async function obSignInAdmin(pin) {
  const res = await plain('/auth/login-pin', jsonReq('POST', { pin }));
  if (!res.ok) {
    toast(res.status === 429 ? 'Demasiados intentos. Espera unos segundos.' : 'PIN incorrecto');
    return null;
  }
  const signed = await jsonOf(res);
  if (!signed?.token || !signed.user) {
    toast('No se pudo conectar');
    return null;
  }
  if (signed.user.role !== 'admin') {
    plain('/auth/logout', { method: 'POST', headers: { Authorization: `Bearer ${signed.token}` } })
      .catch(() => {});
    toast(OB_NOT_ADMIN);
    return null;
  }
  return signed;
}

// Hands the central and its key to this node's server, has it run the first sync (catalogue,
// stores, customers and stock) and goes on: home for the administrator who signed in, else
// this till's administrator (obJoined). A till without users needs no PIN, as first-run setup
// needs none.
async function obFinishConnect() {
  if (obBusy) return;
  const url = centralText(obValue('obUrl'));
  if (!url) return toast('Escribe la URL del central');
  if (!centralOk(url)) return toast(CENTRAL_SCHEME);
  const key = obValue('obKey');
  if (!key) return toast('Escribe la clave de sincronización del central');
  const asAdmin = Boolean($('obPin'));
  const pin = asAdmin ? obValue('obPin') : '';
  if (asAdmin && !pinOk(pin)) return toast(`El PIN debe ser de ${PIN_LEN} dígitos`);
  const caja = obValue('obCaja') || 'Caja 2';
  let synced = false;
  obBusy = true;
  try {
    if (asAdmin) {
      const signed = await obSignInAdmin(pin);
      if (!signed) return;
      store.set(TOKEN_KEY, signed.token);
      setSignedIn(signed.user);
    }
    if (!(await putCentral(url, key, caja))) return;
    saveTermCfg({ ...termCfg(), caja_name: caja, caja_num: '' });
    toast('Conectando y sincronizando…');
    synced = await syncNow();
  } catch {
    return toast('No se pudo conectar');
  } finally {
    obBusy = false;
  }
  if (!asAdmin) return obJoined(synced);
  store.set('onboarded', '1');
  await loadRoster();
  goHome();
}

// A till with no user after its first sync: its administrator next, unless a user came with
// it. A sync that failed leaves the form, to be corrected and sent again.
async function obJoined(synced) {
  if (!synced) return;
  await loadRoster();
  if (roster.length) return obDone();
  obAskBusiness = false;
  obStep('admin');
}

// This till's administrator, signed in at once: the page opens again on the till with the
// session and the business's name and colour.
async function obFinishAdmin() {
  if (obBusy) return;
  const business = obAskBusiness ? obValue('obBiz') : '';
  if (obAskBusiness && !business) return toast('Escribe el nombre del negocio');
  const account = obAccount();
  if (!account) return;
  const cfg = termCfg();
  const caja = String(cfg.caja_name ?? '').trim() || 'Caja 2';
  const body = { business_name: business, branch: caja, ...account };
  if (obAskBusiness) body.giro = $('obGiro').value;
  obBusy = true;
  try {
    const res = await obBootstrap(body, { ...cfg, caja_name: caja }, 'caja');
    if (!res) return;
    const text = await res.text().catch(() => '');
    if (res.status !== 400 || text !== OB_NO_BUSINESS || obAskBusiness) return toast(`Error: ${text}`);
    // The central did not tell its name: asked once, with what was typed kept.
    obAskBusiness = true;
    obStep('admin');
    $('obAdmin').value = account.admin_name;
    $('obPin').value = account.admin_pin;
    $('obBiz').focus();
    toast('El central no dijo el nombre del negocio: escríbelo');
  } catch {
    toast('No se pudo guardar');
  } finally {
    obBusy = false;
  }
}

const obSkip = () => obDone();

async function obDone() {
  store.set('onboarded', '1');
  await loadRoster();
  if (roster.length) showView('login');
  else startOnboarding();
}
