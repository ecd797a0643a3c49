// Every character the till page writes has a font on this machine (Debian's own fonts and the
// colour emoji font the program installs): a character without one draws as a box in the
// browser and as nothing in the desktop window. Asks fontconfig, no browser needed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { withApi } from './support/api.mjs';

// Joiners, variation selectors and the byte-order mark of the CSV export draw nothing.
const INVISIBLE = new Set([0x200d, 0xfe0e, 0xfe0f, 0xfeff]);

function fontsFor(codePoint) {
  const out = execFileSync('fc-list', [`:charset=${codePoint.toString(16)}`, 'family'], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean);
}

test('every character of the page has a font', async () => {
  await withApi(async (api) => {
    const { text } = await api.call('GET', '/');
    const points = new Set();
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      if (cp > 0x7e && !INVISIBLE.has(cp)) points.add(cp);
    }
    assert.ok(points.size > 50, 'the page has its emoji and signs');
    const missing = [...points].filter((cp) => fontsFor(cp).length === 0)
      .map((cp) => `U+${cp.toString(16).toUpperCase().padStart(4, '0')} ${String.fromCodePoint(cp)}`);
    assert.deepEqual(missing, []);
  });
});
