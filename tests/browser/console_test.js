// The administration console in a real browser: headless Chromium driven by
// playwright-core against a real engine in front of the test backend, on
// 127.0.0.1 with free ports and a temporary state root.
//
// Environment: VL_BIN_DIR (the build folder with vl, vlreg and html/),
// VL_SOURCE_DIR, VL_ARTIFACT_DIR (screenshots; default VL_BIN_DIR/browser-artifacts).
// Exits 0 when every check passed, 1 on a failure, 77 when Chromium or
// playwright-core is not installed (scripts/deps.sh installs both).
'use strict';
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const CHROMIUM = process.env.VL_CHROMIUM || '/usr/bin/chromium';
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.log('SKIP: playwright-core is not installed (scripts/deps.sh installs it)');
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log('SKIP: ' + CHROMIUM + ' is missing (scripts/deps.sh installs chromium)');
  process.exit(77);
}

const BIN = path.resolve(process.env.VL_BIN_DIR || path.join(__dirname, '../../build'));
const SRC = path.resolve(process.env.VL_SOURCE_DIR || path.join(__dirname, '../..'));
const ART = path.resolve(process.env.VL_ARTIFACT_DIR || path.join(BIN, 'browser-artifacts'));
const PASSWORD = 'first pass';
const NEW_PASSWORD = 'second pass é';

const children = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function waitFor(what, predicate, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await sleep(100);
  }
  throw new Error('timed out waiting for ' + what);
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// The site's name as requests to the proxy give it (its host name once set).
let siteHost = '127.0.0.1';

// One request through the proxy: its status code.
function proxyGet(port, target) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: target, agent: false, timeout: 10000,
      headers: { Host: siteHost + ':' + port } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('proxy request timed out')));
  });
}

class Engine {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'vl-browser-'));
    this.env = { ...process.env, VL_ROOT: this.root };
    this.key = 'HKLM\\SOFTWARE\\Corvane\\Browser';
    this.props = path.join(this.root, 'VLProperties.xml');
  }
  reg(...args) {
    const r = spawnSync(path.join(BIN, 'vlreg'), args, { env: this.env, encoding: 'utf8' });
    if (r.status !== 0) throw new Error('vlreg ' + args.join(' ') + ': ' + r.stderr);
  }
  configure(ports) {
    Object.assign(this, ports);
    this.reg('set', this.key, 'properties_file', this.props);
    this.reg('set', this.key, 'log_file', path.join(this.root, 'activity.log'));
    this.reg('set', this.key, 'alert_log_file', path.join(this.root, 'alert.xml'));
    this.reg('set', this.key, 'stats_log_file', path.join(this.root, 'stats.xml'));
    this.reg('set', this.key, 'log_level', 'admin');
    const md5 = crypto.createHash('md5').update(PASSWORD, 'latin1').digest('hex');
    fs.writeFileSync(this.props, `<?xml version="1.0"?>
<Veltra-properties version="1.1">
  <web-server-name>127.0.0.1</web-server-name>
  <web-server-port>${ports.backend}</web-server-port>
  <listen-ip>127.0.0.1</listen-ip>
  <listen-port>${ports.proxy}</listen-port>
  <max-connections>4</max-connections>
  <http-methods><http-method>GET</http-method><http-method>POST</http-method></http-methods>
  <entry-points><entry-point>/</entry-point><entry-point>/index.html</entry-point></entry-points>
  <special-character-filters><char-set field-type="TEXT">;</char-set></special-character-filters>
  <ssl><cert-file>/etc/vl/cert.pem</cert-file></ssl>
  <w3c-extended-log-file><log-file-directory>/var/log/vl</log-file-directory></w3c-extended-log-file>
  <remote-admin><enable>True</enable><listen-port>${ports.console}</listen-port>
    <password>${md5}</password></remote-admin>
</Veltra-properties>
`);
  }
  async start() {
    const out = fs.openSync(path.join(this.root, 'console.out'), 'a');
    this.proc = spawn(path.join(BIN, 'vl'), ['-service', 'console', '-name', 'Browser', '-path', this.root],
      { env: this.env, cwd: this.root, stdio: ['ignore', out, out] });
    children.push(this.proc);
    this.exited = new Promise((r) => this.proc.on('exit', (code) => r(code)));
    await waitFor('the engine to listen', async () =>
      (await canConnect(this.proxy)) && (await canConnect(this.console)));
  }
  async stop() {
    this.proc.kill('SIGINT');
    const code = await Promise.race([this.exited, sleep(30000).then(() => 'timeout')]);
    assert.equal(code, 0, 'engine exit code');
  }
  file() { return fs.readFileSync(this.props, 'utf8'); }
  activity() {
    try { return fs.readFileSync(path.join(this.root, 'activity.log'), 'utf8'); } catch (e) { return ''; }
  }
}

async function main() {
  fs.mkdirSync(ART, { recursive: true });
  const ports = { backend: await freePort(), proxy: await freePort(), console: await freePort() };
  const backend = spawn('python3', [path.join(SRC, 'tests/integration/backend.py'), '--port', String(ports.backend),
    '--site', path.join(SRC, 'samples/site')], { stdio: 'ignore' });
  children.push(backend);
  await waitFor('the backend', () => canConnect(ports.backend));

  const engine = new Engine();
  engine.configure(ports);
  await engine.start();
  const base = `http://127.0.0.1:${ports.console}`;

  const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'vl-chromium-'));
  const browser = await chromium.launchPersistentContext(userData, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 900 },
  });
  const page = browser.pages()[0] || await browser.newPage();
  page.setDefaultTimeout(15000);
  const body = () => page.textContent('body');
  const noPlaceholder = async (what) => {
    const html = await page.content();
    assert.ok(!html.includes('***'), what + ': a placeholder is left');
  };
  const openPage = async (p) => {
    const res = await page.goto(base + '/' + p);
    assert.equal(res.status(), 200, p);
    const type = res.headers()['content-type'];
    assert.match(type, /^text\/html; charset=utf-8$/i, p + ' content type');
  };
  const save = async () => {
    await Promise.all([page.waitForNavigation(), page.click('input[name=submit]')]);
  };
  const logIn = async (password) => {
    await openPage('');
    await page.fill('#password', password);
    await Promise.all([page.waitForNavigation(), page.click('input[name=OK]')]);
  };

  // Log-in: pages behind it show the log-in form; a wrong password, then the right one.
  await openPage('show_stats');
  assert.ok((await body()).includes('Log In'), 'log-in page before logging in');
  await logIn('not it');
  assert.ok((await body()).includes('Wrong password.'));
  await logIn(PASSWORD);
  assert.ok((await body()).includes('Runtime Statistics'), 'statistics after the right password');
  // The log-in leads on to the statistics page, so a reload posts nothing again.
  assert.equal(new URL(page.url()).pathname, '/show_stats', 'address after the log-in');
  let posted = 0;
  const countPosts = (req) => { posted += req.method() === 'POST'; };
  page.on('request', countPosts);
  await page.reload();
  page.off('request', countPosts);
  assert.equal(posted, 0, 'a reload after the log-in posts nothing');
  assert.ok((await body()).includes('Runtime Statistics'), 'statistics after a reload');
  const cookies = await browser.cookies(base);
  const session = cookies.find((c) => c.name === 'vladmin');
  assert.ok(session && session.httpOnly && session.sameSite === 'Strict', 'session cookie flags');

  // Images with their real types.
  for (const [img, type] of [['zodavizuvazi_logo.jpeg', 'image/jpeg'], ['spacer.gif', 'image/gif']]) {
    const res = await page.request.get(base + '/' + img);
    assert.equal(res.headers()['content-type'], type, img);
  }

  // A request the proxy refuses shows on the statistics page after a refresh.
  assert.equal(await proxyGet(ports.proxy, '/secret.html'), 403);
  await page.click('text=Refresh');
  const forceful = await page.textContent('tr:has-text("Forceful Browsing") td.n');
  assert.equal(forceful.trim(), '1', 'forceful browsing counted');
  await page.screenshot({ path: path.join(ART, 'statistics.png'), fullPage: true });

  // Every page opens with no placeholder left.
  const pages = ['server_info', 'entry_points', 'unprotected_dirs', 'alerts', 'logging', 'advanced', 'ssl',
    'input_validation', 'remote_admin'];
  for (const p of ['show_stats', 'show_properties', 'edit_properties', ...pages]) {
    await openPage(p);
    await noPlaceholder(p);
  }

  // One round trip per edit page: change, save, the page and the file show
  // it; where the engine takes it at once, a request shows that too.
  const edits = [
    { page: 'server_info', fill: { '#hostName': 'shop.example.com' },
      file: /<host-name>shop\.example\.com<\/host-name>/, shown: ['#hostName', 'shop.example.com'] },
    { page: 'entry_points', fill: { '#add_entries': '/about.html, /contact.html' },
      file: /<entry-point>\/about\.html<\/entry-point>\s*<entry-point>\/contact\.html<\/entry-point>/,
      before: async () => assert.equal(await proxyGet(ports.proxy, '/about.html'), 403),
      live: async () => assert.equal(await proxyGet(ports.proxy, '/about.html'), 200) },
    { page: 'unprotected_dirs', fill: { '#add_unprotectedDir': '/hidden' },
      file: /<unprotected-dir>\/hidden<\/unprotected-dir>/,
      before: async () => assert.equal(await proxyGet(ports.proxy, '/hidden/a.html'), 403),
      live: async () => assert.equal(await proxyGet(ports.proxy, '/hidden/a.html'), 404) },
    { page: 'alerts', fill: { '#subjects': 'Alert <vl> & co', '#add_smtpRecipient': 'ops@example.com' },
      file: /<subject>Alert &lt;vl&gt; &amp; co<\/subject>[\s\S]*<recipient>ops@example\.com<\/recipient>/,
      shown: ['#subjects', 'Alert <vl> & co'] },
    { page: 'logging', fill: { '#flushcount': '500', '#add_request': 'Referer' }, check: ['input[name=w3cDate]'],
      file: /^(?=[\s\S]*<activity-flush-count[^>]*>500<)(?=[\s\S]*<log-request-header>Referer:<)(?=[\s\S]*<field>date<\/field>)/,
      shown: ['#flushcount', '500'] },
    { page: 'advanced', fill: { '#keepAliveTimeout': '20' }, check: ['input[name=passiveMode][value="1"]'],
      file: /<keep-alive-timeout[^>]*>20<[\s\S]*<passive-mode[^>]*>True<\/passive-mode>/,
      before: async () => assert.equal(await proxyGet(ports.proxy, '/products.html'), 403),
      live: async () => assert.equal(await proxyGet(ports.proxy, '/products.html'), 200),
      shown: ['#keepAliveTimeout', '20'] },
    { page: 'ssl', fill: { '#sslListenPort': '8443' },
      file: /<listen-port default="443">8443<\/listen-port>/, shown: ['#sslListenPort', '8443'] },
    { page: 'input_validation', fill: { '#formDays': '3', '#textFilter': ';<"' },
      file: /^(?=[\s\S]*<form-cleanup>[\s\S]*<days>3<\/days>)(?=[\s\S]*<char-set field-type="TEXT">;&lt;&quot;<\/char-set>)/,
      shown: ['#textFilter', ';<"'] },
    { page: 'remote_admin', fill: { '#addIPs': '127.0.0.1' },
      file: /<client-ip>127\.0\.0\.1<\/client-ip>/ },
  ];
  for (const e of edits) {
    if (e.before) await e.before();
    await openPage(e.page);
    for (const [sel, v] of Object.entries(e.fill)) await page.fill(sel, v);
    for (const sel of e.check || []) await page.check(sel);
    await save();
    const text = await body();
    assert.ok(text.includes('Saved.'), e.page + ': ' + text.slice(0, 400));
    await noPlaceholder(e.page + ' after saving');
    assert.match(engine.file(), e.file, e.page + ' in the file');
    if (e.shown) assert.equal(await page.inputValue(e.shown[0]), e.shown[1], e.page + ' on the page');
    if (e.page === 'server_info') siteHost = 'shop.example.com';
    if (e.live) await e.live();
    if (e.page === 'entry_points') {
      assert.ok(await page.isVisible('option[value="/about.html"]'), 'entry point listed');
      await page.selectOption('#deletedItems', ['/contact.html']);
      await save();
      assert.ok(!engine.file().includes('/contact.html'), 'deleted entry point');
    }
    if (e.page === 'alerts') await page.screenshot({ path: path.join(ART, 'edit-alerts.png'), fullPage: true });
  }

  // A value out of range is refused with the reason; nothing changes.
  await openPage('advanced');
  await page.fill('#maxConnections', '0');
  await page.evaluate(() => { document.getElementById('maxConnections').removeAttribute('min'); });
  await save();
  assert.ok((await body()).includes('Max connections must be a whole number from 1 to 1024'));
  assert.match(engine.file(), /<max-connections[^>]*>4</);

  // A forged POST from another origin is refused and changes nothing.
  await page.goto(`http://127.0.0.1:${ports.backend}/index.html`);
  await Promise.all([page.waitForNavigation(), page.evaluate((target) => {
    const f = document.createElement('form');
    f.method = 'post';
    f.action = target;
    for (const [n, v] of [['page', 'advanced'], ['passiveMode', '0'], ['submit', 'Save']]) {
      const i = document.createElement('input');
      i.type = 'hidden'; i.name = n; i.value = v;
      f.appendChild(i);
    }
    document.body.appendChild(f);
    HTMLFormElement.prototype.submit.call(f);
  }, base + '/update_properties')]);
  assert.ok((await body()).includes("accepted only from the console's own pages"), 'forged POST refused');
  assert.match(engine.file(), /<passive-mode[^>]*>True<\/passive-mode>/);

  // Change password, then log out.
  await openPage('change_password');
  await page.fill('#password', PASSWORD);
  await page.fill('#new_password', NEW_PASSWORD);
  await page.fill('#retype', NEW_PASSWORD);
  await Promise.all([page.waitForNavigation(), page.click('input[name=OK]')]);
  assert.ok((await body()).includes('The password was changed.'));
  assert.equal(new URL(page.url()).pathname, '/show_stats', 'address after the password change');
  await page.reload();
  assert.ok(!(await body()).includes('The password was changed.'), 'the notice is shown once');
  assert.match(engine.file(), /<password>\$pbkdf2-sha256\$\d+\$[^<]+<\/password>/);
  await page.click('text=Log Out');
  assert.ok((await body()).includes('Log In'));
  await openPage('show_properties');
  assert.ok((await body()).includes('Log In'), 'logged out');

  // Everything survives a restart; the new password logs in.
  await engine.stop();
  await engine.start();
  await logIn(PASSWORD);
  assert.ok((await body()).includes('Wrong password.'), 'the old password no longer logs in');
  await logIn(NEW_PASSWORD);
  assert.ok((await body()).includes('Runtime Statistics'));
  await openPage('server_info');
  assert.equal(await page.inputValue('#hostName'), 'shop.example.com');
  await openPage('alerts');
  assert.equal(await page.inputValue('#subjects'), 'Alert <vl> & co');
  await openPage('show_properties');
  const props = await body();
  for (const t of ['/about.html', '/hidden', 'ops@example.com', 'Referer:', '127.0.0.1']) assert.ok(props.includes(t), t);
  assert.equal(await proxyGet(ports.proxy, '/about.html'), 200, 'entry point after restart');

  // The allow list: this address off it, another on it; the console stops answering here.
  await openPage('remote_admin');
  await page.selectOption('#deletedIPs', ['127.0.0.1']);
  await page.fill('#addIPs', '10.9.9.9');
  await save();
  assert.match(engine.file(), /<client-ips>\s*<client-ip>10\.9\.9\.9<\/client-ip>\s*<\/client-ips>/);
  let failure = 'an answer';
  try {
    const res = await page.goto(base + '/show_stats');
    failure += ' ' + res.status() + ': ' + (await body()).slice(0, 200);
  } catch (e) {
    failure = String(e);
  }
  assert.match(failure, /ERR_EMPTY_RESPONSE|ERR_CONNECTION|ERR_SOCKET_NOT_CONNECTED/, 'an address off the allow list gets no answer');

  await browser.close();
  await engine.stop();
  assert.ok(!/ERROR.*VLAdminThread.*allocation/.test(engine.activity()));
  fs.rmSync(userData, { recursive: true, force: true });
  fs.rmSync(engine.root, { recursive: true, force: true });
  console.log('console browser test: all checks passed; screenshots in ' + ART);
}

main().then(() => {
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
  process.exit(0);
}).catch((e) => {
  console.error(e);
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
  process.exit(1);
});
