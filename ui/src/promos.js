// Promotions admin.
