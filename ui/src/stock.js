// Stock entry, physical counts, catalogue import and transfers between stores.
