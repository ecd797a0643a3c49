// Sync client, the update banner and card, and the window controls of the desktop program.
