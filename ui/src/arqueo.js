// Shift gate and cash count (view arqueo), and the day cut.

// Entry point the frame calls; until the cash count is built it only shows the view.
function showArqueo() {
  showView('arqueo');
}

// The shift question the till asks each time it opens; until it is built, nothing is asked.
function checkShiftGate() {}

// ---- Amount pad: cents typed on a keypad, handed to a receiver (the till's discount too) ----

const AMOUNT_MAX = 99_999_999;  // $999,999.99
let amtCents = 0;
let amtCb = null;

function askAmount(title, label, receiver) {
  amtCents = 0;
  amtCb = receiver;
  openModal(html`<h3>${title}</h3><p class="desc">${label}</p>
    <div class="display" id="amtDisp">${fmt(0)}</div>
    ${keypadHtml('amt-key', 'amount')}
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" data-act="amt-ok">Aceptar</button></div>`);
}

function apress(key) {
  amtCents = keyed(amtCents, key, AMOUNT_MAX);
  $('amtDisp').textContent = fmt(amtCents);
}

function amtConfirm() {
  closeModal();
  amtCb?.(amtCents);
}

ACTIONS['amt-key'] = (el) => apress(el.dataset.key);
ACTIONS['amt-ok'] = () => amtConfirm();
