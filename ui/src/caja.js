// Till screen (view caja): product grid and chips, search, cart, weights, totals and
// discount, held sales, keyboard and scanner.
