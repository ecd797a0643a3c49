// Shift gate and cash count (view arqueo), and the day cut.
