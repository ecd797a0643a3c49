// Customers (view clientes): the list and the new-customer form, and the return dialog.
