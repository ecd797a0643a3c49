// Product editor (view nuevoprod).
