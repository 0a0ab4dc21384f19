// Loopback WebSocket echo server for the client's tests.
// Usage: node ws-echo-peer.js [--deflate] [--cert FILE --key FILE]
// Prints {"port": N} on its first line of output, then echoes every message with its type. The
// text "__request__" is answered with the handshake request this connection arrived with, as
// JSON: {"requestLine": ..., "headers": {lower-case name: value}}.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};

const server = option('--cert')
  ? https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) })
  : http.createServer();

const wss = new WebSocketServer({
  server,
  perMessageDeflate: args.includes('--deflate') ? { threshold: 0 } : false,
  handleProtocols: (protocols) => (protocols.size ? [...protocols][0] : false),
});

wss.on('connection', (socket, request) => {
  const recorded = {
    requestLine: `${request.method} ${request.url} HTTP/${request.httpVersion}`,
    headers: request.headers,
  };
  socket.on('message', (data, isBinary) => {
    if (!isBinary && data.toString() === '__request__') {
      socket.send(JSON.stringify(recorded));
      return;
    }
    socket.send(data, { binary: isBinary });
  });
  socket.on('close', () => {});
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
