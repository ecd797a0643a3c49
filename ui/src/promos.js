// Promotions admin.

// The rules as last loaded by this screen or by the product sheet.
let promoList = [];

// A quantity in thousandths as text: 3000 is "3", 250 is "0.250".
function qtyTxt(milli) {
  const m = Number(milli) || 0;
  return m % 1000 === 0 ? String(m / 1000) : (m / 1000).toFixed(3);
}

// Entry points the inventory and the product sheet call. Until the promotions screen is built
// the tab is empty and the forms do not open.
function renderPromos(el) {
  setHtml(el, '');
}

function openPromoForm() {}

function promoFromFicha() {}
