// Sign-in view: the PIN pad, session restore and expiry, logout.
