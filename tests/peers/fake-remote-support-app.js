// Stands for the local remote-support application: a WebSocket server on 127.0.0.1 at a port the
// system picks, which it writes into "CorvaneRsPort.txt" of the folder it is given and prints.
// Usage: node fake-remote-support-app.js FOLDER [--config PLIST] [--script FILE] [--record FILE]
//   [--engine]
//
// --config: the agent's configuration plist, whose "RemoteSupportKey" and "RemoteSupportIV"
//   (Base64 of 32 and 16 bytes) the application shares with the agent for its AES-256-CBC frames.
// --record: each event is appended as a JSON line: {"event": "connection"}, {"event": "frame",
//   "envelope"} with the deciphered envelope (its "payload" parsed when it is JSON),
//   {"event": "undeciphered", "data"}, {"event": "binary", "base64"}, {"event": "error",
//   "message"}, {"event": "close", "code"}.
// --script: JSON lines played in order on the open connection, each once its "afterFrames"
//   frames have been received: {"afterFrames", "type", "subType", "payload"} is sent enciphered
//   in an envelope with a fresh "msgID". A step with "afterPath" also waits until that path
//   exists (looked for every 50 ms), so that a test can hold the rest of the script back until it
//   has changed the machine around the agent.
// --engine: runs as the runner's engine, whose standard output and input are the runner's method
//   channel: instead of printing its port it asks there for the screen-recording permission and
//   records the answer as {"event": "channel", "answer"}.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const folder = process.argv[2];
const args = process.argv.slice(3);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};

// The text of a string key of an XML plist; plain keys only, as the agent's configuration has.
const plistString = (text, key) => {
  const found = new RegExp('<key>' + key + '</key>\\s*<string>([^<]*)</string>').exec(text);
  return found ? found[1] : undefined;
};

const cipher = (() => {
  if (!option('--config')) return null;
  const config = fs.readFileSync(option('--config'), 'utf8');
  const key = Buffer.from(plistString(config, 'RemoteSupportKey') || '', 'base64');
  const iv = Buffer.from(plistString(config, 'RemoteSupportIV') || '', 'base64');
  if (key.length !== 32 || iv.length !== 16) return null;
  return {
    encrypt: (text) => {
      const c = crypto.createCipheriv('aes-256-cbc', key, iv);
      return Buffer.concat([c.update(text, 'utf8'), c.final()]).toString('base64');
    },
    decrypt: (text) => {
      const d = crypto.createDecipheriv('aes-256-cbc', key, iv);
      return Buffer.concat([d.update(Buffer.from(text, 'base64')), d.final()]).toString('utf8');
    },
  };
})();

const record = (line) => {
  if (option('--record')) fs.appendFileSync(option('--record'), JSON.stringify(line) + '\n');
};

const deciphered = (text) => {
  if (!cipher) return null;
  try {
    const envelope = JSON.parse(cipher.decrypt(text));
    try {
      envelope.payload = JSON.parse(envelope.payload);
    } catch (error) {
      // Kept as the text it came as.
    }
    return envelope;
  } catch (error) {
    return null;
  }
};

const script = option('--script')
  ? fs.readFileSync(option('--script'), 'utf8')
      .split('\n')
      .filter((line) => line.trim())
      .map((line) => JSON.parse(line))
  : [];
let played = 0;
let framesReceived = 0;

const isDue = (step) =>
  framesReceived >= (step.afterFrames || 0) && (!step.afterPath || fs.existsSync(step.afterPath));

const playDue = (socket) => {
  while (played < script.length && isDue(script[played])) {
    const step = script[played++];
    const envelope = {
      msgID: crypto.randomUUID().toUpperCase(),
      type: step.type,
      subType: step.subType,
      payload: JSON.stringify(step.payload),
    };
    socket.send(cipher.encrypt(JSON.stringify(envelope)), { binary: false });
  }
};

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('listening', () => {
  const port = String(server.address().port);
  fs.writeFileSync(path.join(folder, 'CorvaneRsPort.txt'), port);
  if (args.includes('--engine')) {
    readline.createInterface({ input: process.stdin }).on('line', (line) => {
      record({ event: 'channel', answer: JSON.parse(line) });
    });
    const call = {
      id: 1,
      channel: 'samples.flutter.io/permission',
      method: 'GetScreenRecordPermission',
    };
    process.stdout.write(JSON.stringify(call) + '\n');
  } else {
    process.stdout.write(port + '\n');
  }
});
server.on('connection', (socket) => {
  record({ event: 'connection' });
  socket.on('message', (data, isBinary) => {
    if (isBinary) {
      record({ event: 'binary', base64: Buffer.from(data).toString('base64') });
      return;
    }
    const envelope = deciphered(data.toString());
    if (envelope) {
      ++framesReceived;
      record({ event: 'frame', envelope });
    } else {
      record({ event: 'undeciphered', data: data.toString() });
    }
    playDue(socket);
  });
  // The agent ends the link with the close code 200, which ws refuses as an error ("invalid
  // status code 200") and answers with 1002.
  const waitsForPath = script.some((step) => step.afterPath);
  const pathWatch = waitsForPath ? setInterval(() => playDue(socket), 50) : null;
  socket.on('close', (code) => {
    clearInterval(pathWatch);
    record({ event: 'close', code });
  });
  socket.on('error', (error) => record({ event: 'error', message: String(error.message) }));
  playDue(socket);
});
