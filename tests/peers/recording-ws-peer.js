// A WebSocket server on 127.0.0.1 that records what its client sends and sends what the test
// asks: the relay of the management server (over TLS with --cert and --key) or the local
// remote-support application's link (plain).
// Usage: node recording-ws-peer.js [--cert FILE --key FILE]
// Prints {"port": N} first, then one JSON line per event: {"event": "connection", "url"},
// {"event": "text", "data"}, {"event": "binary", "base64"}, {"event": "close", "code", "reason"}.
// Reads JSON lines on its input: {"text": T}, {"binary": BASE64} or {"close": CODE} for the
// connection open last.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const server = option('--cert')
  ? https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) })
  : http.createServer();
const report = (line) => process.stdout.write(JSON.stringify(line) + '\n');

let current = null;
// The application's link ends with the close code 200, which ws refuses with 1002: the close is
// recorded as the client sent it.
const wss = new WebSocketServer({ server, perMessageDeflate: false });
wss.on('connection', (socket, request) => {
  current = socket;
  report({ event: 'connection', url: request.url });
  socket.on('message', (data, isBinary) => {
    if (isBinary) {
      report({ event: 'binary', base64: Buffer.from(data).toString('base64') });
    } else {
      report({ event: 'text', data: data.toString() });
    }
  });
  socket.on('close', (code, reason) => report({ event: 'close', code, reason: reason.toString() }));
  socket.on('error', (error) => report({ event: 'error', message: String(error.message) }));
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const order = JSON.parse(line);
  if (!current) return;
  if (order.text !== undefined) current.send(order.text, { binary: false });
  if (order.binary !== undefined) current.send(Buffer.from(order.binary, 'base64'), { binary: true });
  if (order.close !== undefined) current.close(order.close);
});
process.stdin.on('end', () => process.exit(0));

server.listen(0, '127.0.0.1', () => report({ port: server.address().port }));
