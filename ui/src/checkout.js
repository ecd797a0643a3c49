// Checkout: the pay and split dialogs, the sale call, the receipt and its printing, the sale note.
