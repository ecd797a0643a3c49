// Customers (view clientes): the list and the new-customer form, and the return dialog.

// Entry point the frame calls; until the customers screen is built it only shows the view.
function showClientes() {
  showView('clientes');
}
