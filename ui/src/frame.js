// Page frame: the globals and helpers every screen uses. Markup names an action with
// data-act (its arguments in other data- attributes) and one delegated listener runs it, so no
// handler code is ever built from data.
'use strict';

const $ = (id) => document.getElementById(id);

// Action name -> function (element, event); each screen adds its own.
const ACTIONS = Object.create(null);

document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target.closest('[data-act]') : null;
  if (!target) return;
  const action = ACTIONS[target.dataset.act];
  if (action) action(target, event);
});
