// A pos-api of its own for a test: started on a free port over a fresh database in a temporary
// folder, with nothing of the caller's environment that would change what it seeds or serves,
// and a small client for seeding it through the API.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const POS_API = resolve(process.env.POS_API || join(here, '../../../build/test/src/programs/pos-api'));

// Variables pos-api reads; a test sets them explicitly or not at all.
const SETTINGS = [
  'CAJA_DB', 'CAJA_UI_DIR', 'BUSINESS_NAME', 'BUSINESS_GIRO', 'BRAND_COLOR', 'SEED_ADMIN_NAME',
  'SEED_ADMIN_PIN', 'POS_ALLOWED_ORIGINS', 'POS_ALLOWED_HOSTS', 'POS_UPDATE_URL',
  'POS_SYNC_KEY', 'POS_SYNC_EVERY_MS',
];

export function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

// Resolves once the server says it listens; rejects with its output when it ends first.
function listening(child) {
  return new Promise((done, fail) => {
    let output = '';
    const onData = (chunk) => {
      output += chunk;
      if (output.includes('pos-api escuchando en')) done();
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => (output += chunk));
    child.once('exit', (code, signal) => fail(new Error(`pos-api ended (${code ?? signal}):\n${output}`)));
    child.once('error', fail);
  });
}

export class Api {
  constructor(dir, env) {
    this.dir = dir;
    this.env = env;
    this.child = null;
    this.url = '';
  }

  // Starts (or starts again, on the same database) the server; another free port each try,
  // since a port found free may be taken before the server binds it. `samePort` starts it
  // again where it listened before, so a page keeps its origin and its storage.
  async start({ samePort = false } = {}) {
    const env = { ...process.env, ...this.env, CAJA_DB: join(this.dir, 'pos.db') };
    for (const name of SETTINGS) if (!(name in this.env) && name !== 'CAJA_DB') delete env[name];
    const before = samePort ? Number(new URL(this.url).port) : 0;
    let lastError;
    for (let attempt = 0; attempt < 5; attempt++) {
      const port = before || await freePort();
      const child = spawn(POS_API, ['--port', String(port)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      try {
        await listening(child);
        this.child = child;
        this.url = `http://127.0.0.1:${port}`;
        return this;
      } catch (e) {
        lastError = e;
        if (before) await new Promise((done) => setTimeout(done, 250));
      }
    }
    throw lastError;
  }

  async stop() {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await ended;
  }

  async close() {
    await this.stop();
    await rm(this.dir, { recursive: true, force: true });
  }

  // One call; a body is sent as JSON, `key` as the sync key. Answers { status, type, text, json }.
  async call(method, path, { body, token, key } = {}) {
    const headers = {};
    if (token) headers.Authorization = `Bearer ${token}`;
    if (key) headers['X-Sync-Key'] = key;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const res = await fetch(this.url + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: res.status, type: res.headers.get('content-type'), text, json };
  }

  // The JSON of a 2xx answer; throws with the answer otherwise.
  async ok(method, path, options) {
    const res = await this.call(method, path, options);
    if (res.status < 200 || res.status > 299) {
      throw new Error(`${method} ${path}: ${res.status} ${res.text}`);
    }
    return res.json;
  }

  // First-run setup: the business and its administrator; keeps and answers the token.
  async bootstrap({ business_name = 'Abarrotes Lupita', giro = 'abarrotes', branch = 'Centro',
    admin_name = 'Lupita', admin_pin = '1234' } = {}) {
    const res = await this.ok('POST', '/api/bootstrap', {
      body: { business_name, giro, branch, admin_name, admin_pin },
    });
    this.token = res.token;
    return this.token;
  }

  // Changes some fields of the configuration; the route takes the whole record.
  async configure(fields) {
    const current = await this.ok('GET', '/api/config');
    return this.ok('PUT', '/api/config', { body: { ...current, ...fields }, token: this.token });
  }

  // Creates a user with the administrator's token; answers its id.
  async user({ name, username, pin, role }) {
    const res = await this.ok('POST', '/api/users', { body: { name, username, pin, role }, token: this.token });
    return res.id;
  }

  // Creates a product; answers its variant id.
  async product(fields) {
    const res = await this.ok('POST', '/api/products', { body: fields, token: this.token });
    return res.variant_id;
  }
}

// A started server over a fresh database; `env` adds settings.
export async function startApi(env = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'zelmor-e2e-'));
  const api = new Api(dir, env);
  try {
    return await api.start();
  } catch (e) {
    await rm(dir, { recursive: true, force: true });
    throw e;
  }
}

// Runs `body(api)` against a server of its own, closed afterwards whatever happens.
export async function withApi(body, env = {}) {
  const api = await startApi(env);
  try {
    await body(api);
  } finally {
    await api.close();
  }
}

// Runs `body(api)` against a server of its own whose business is already set up (bootstrap's
// fields as given, its defaults otherwise), the administrator's token kept in `api.token`.
export function withBusiness(setup, body) {
  return withApi(async (api) => {
    await api.bootstrap(setup);
    await body(api);
  });
}

// One server for every test of a file: started before the first, closed after the last.
// Answers a holder whose `api` is that server.
export function useApi(env = {}) {
  const shared = { api: null };
  before(async () => {
    shared.api = await startApi(env);
  });
  after(async () => {
    await shared.api?.close();
  });
  return shared;
}
