// Stands for the local remote-support application: a WebSocket server on 127.0.0.1 at a port the
// system picks, which it writes into "CorvaneRsPort.txt" of the folder it is given and prints.
// Usage: node fake-remote-support-app.js FOLDER
'use strict';

const fs = require('fs');
const path = require('path');
const { WebSocketServer } = require('ws');

const folder = process.argv[2];
const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('listening', () => {
  const port = String(server.address().port);
  fs.writeFileSync(path.join(folder, 'CorvaneRsPort.txt'), port);
  process.stdout.write(port + '\n');
});
// The session ends with the close code 200, which ws answers with 1002.
server.on('connection', (socket) => socket.on('error', () => {}));
