// Home screen (view menu), the top bar with its tabs and account menu, and the notifications bell.
