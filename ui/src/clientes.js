// Customers (view clientes): the list and the new-customer form, and the return dialog.

function showClientes() {
  showView('clientes');
  if (!$('clientes').classList.contains('active')) return;
  loadClientes();
}

async function loadClientes() {
  const body = $('clientesBody');
  setHtml(body, stateBox('👥', 'Cargando…'));
  const list = await listOf(api('/customers'));
  if (!list) return setHtml(body, stateBox('😕', 'No se pudo cargar'));
  const sub = (c) => `${c.phone || 'Sin teléfono'}${c.notes ? ` · ${c.notes}` : ''}`;
  const rows = list.map((c) => html`<div class="cfgrow cli-row"><span class="cli-icon">🙋</span>
    <div><b class="cli-name">${c.name}</b><small class="cli-sub">${sub(c)}</small></div></div>`);
  setHtml(body, html`<button class="btn-brand cli-new" data-act="cli-new">➕ Nuevo cliente</button>
    ${list.length
      ? html`<div class="acard cli-list">${rows}</div>`
      : html`<div class="empty"><div class="icon">🧑🤝🧑</div><div class="title">Sin clientes aún</div>
        <p>Agrega tu primer cliente con el botón de arriba.</p></div>`}`);
}

function openCustomerForm() {
  openModal(html`<h3>Nuevo cliente</h3>
    <label class="field"><span>Nombre</span><input id="cliName" placeholder="Nombre del cliente"
      data-enter="cli-save"></label>
    <label class="field"><span>Teléfono</span><input id="cliPhone" type="tel" inputmode="tel"
      placeholder="opcional" data-enter="cli-save"></label>
    <label class="field"><span>Notas</span><input id="cliNotes" placeholder="opcional"
      data-enter="cli-save"></label>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-brand" data-act="cli-save">Guardar</button></div>`);
  setTimeout(() => $('cliName')?.focus(), 60);
}

async function saveCustomer() {
  const name = $('cliName').value.trim();
  if (!name) return toast('El nombre es obligatorio');
  const phone = $('cliPhone').value.trim() || null;
  const notes = $('cliNotes').value.trim() || null;
  try {
    const res = await api('/customers', jsonReq('POST', { name, phone, notes }));
    if (!res.ok) return await toastError(res);
    closeModal();
    toast('Cliente agregado');
    loadClientes();
  } catch {
    toast('No se pudo guardar');
  }
}

ACTIONS['cli-new'] = () => openCustomerForm();
ACTIONS['cli-save'] = () => saveCustomer();
