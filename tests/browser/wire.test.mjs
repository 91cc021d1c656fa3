// The rig takes its browser tabs as outside input: a bad message gets an
// error back to the tab that sent it and harms nothing, and its file server
// answers what it refuses as HTTP says, never with an empty success.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 1 }); });
after(async () => { await demo?.stop(); });

// Sends each message on a WebSocket of its own tab and collects the errors
// that come back, in order.
async function sendFromTab(page, messages) {
  return page.evaluate(async (texts) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    await new Promise((resolve) => ws.addEventListener('open', resolve));
    const errors = [];
    ws.addEventListener('message', (e) => {
      const message = JSON.parse(e.data);
      if (message.t === 'error') errors.push(message);
    });
    for (const text of texts) ws.send(text);
    const deadline = Date.now() + 10000;
    while (errors.length < texts.length && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    ws.close();
    return errors;
  }, messages);
}

test('every bad message gets its own error and the rig keeps serving', async () => {
  const cases = [
    ['{"t":"input","phone":1,"page":"overlay","action":"tap"}', /"node" is missing/],
    ['{"t":"input","phone":1,"page":"overlay","node":-1,"action":"tap"}', /"node"/],
    ['{"t":"input","phone":1e300,"page":"overlay","node":1,"action":"tap"}', /"phone"/],
    ['{"t":"input","phone":1,"page":"overlay","node":1,"action":"scroll","offset":"far"}', /"offset"/],
    ['{"t":"bulk","count":1e300}', /"count"/],
    ['{"t":"faults","phone":2,"delayMs":1e300}', /"delayMs"/],
    ['{"t":"start","phone":1,"type":-1e300}', /"type"/],
    ['{"t":"resources","phone":1,"type":1e300}', /"type"/],
    ['{"t":"layout","phone":2,"layout":7}', /"layout"/],
    ['{"t":"input","phone":99,"page":"overlay","node":1,"action":"tap"}', /no phone 99/],
    ['not JSON at all', /JSON object/],
    ['{"t":"teleport"}', /unknown message type/],
  ];
  const errors = await sendFromTab(demo.page, cases.map(([text]) => text));
  assert.equal(errors.length, cases.length, JSON.stringify(errors));
  cases.forEach(([text, pattern], i) => assert.match(errors[i].text, pattern, text));

  // Nothing broke: the room still works end to end.
  await demo.quickStart(1);
  await demo.label('watcher1', '今晚唱哪首').first().waitFor({ timeout: 10000 });
  assert.deepEqual(demo.sanityProblems(), []);
});

function rawRequest(url, method, path) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(url);
    const req = request({ hostname, port, method, path }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, allow: res.headers.allow, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('refused paths answer 404 and other methods 405, each with a body', async () => {
  const cases = [
    ['GET', '/', 200],
    ['GET', '/app.js', 200],
    ['GET', '/.', 404],
    ['GET', '/nothing-here.js', 404],
    ['GET', '/../CMakeLists.txt', 404],
    ['GET', '/app.js%00', 404],
    ['POST', '/', 405],
    ['POST', '/app.js', 405],
    ['DELETE', '/index.html', 405],
  ];
  for (const [method, path, status] of cases) {
    const reply = await rawRequest(demo.rigUrl, method, path);
    assert.equal(reply.status, status, `${method} ${path}`);
    assert.ok(reply.body.length > 0, `${method} ${path} has a body`);
    if (status === 405) assert.equal(reply.allow, 'GET', `${method} ${path} names the allowed method`);
  }
  assert.deepEqual(demo.sanityProblems(), []);
});
