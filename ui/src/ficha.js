// Product sheet (view ficha).
