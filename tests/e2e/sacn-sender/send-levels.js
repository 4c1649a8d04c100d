#!/usr/bin/env node
// Sends DMX levels to one universe by unicast sACN, as a console would, through
// the npm package "sacn" (an independent implementation used as a test peer).
//
// usage: node send-levels.js --port P [--universe U] [--host ADDRESS] SLOT=VALUE...
//
// Levels are remembered between runs per host, port and universe (in the
// temporary folder), so each run changes only the slots it names, as moving
// one fader on a console does. Every run is one source (a fixed CID) and sends
// its frame 24 times: the package restarts its sequence numbers at 0 each run,
// and a receiver drops a packet whose number is up to 20 behind the last one
// it took from that source.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

function loadSacn() {
  const places = [process.env.KEL_NPM_PEERS, path.join(__dirname, '..', '..', '..', 'build', 'npm-peers', 'node_modules')];
  for (const place of places.filter(Boolean)) {
    try {
      return require(require.resolve('sacn', { paths: [place] }));
    } catch (error) {
      // try the next place
    }
  }
  return require('sacn');
}

function usage(message) {
  process.stderr.write(`send-levels: ${message}\nusage: node send-levels.js --port P [--universe U] [--host ADDRESS] SLOT=VALUE...\n`);
  process.exit(2);
}

const options = { port: 5568, universe: 1, host: '127.0.0.1' };
const changes = {};
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i) {
  const arg = args[i];
  if (arg === '--port' || arg === '--universe' || arg === '--host') {
    if (i + 1 >= args.length) usage(`${arg} needs a value`);
    const value = args[++i];
    if (arg === '--host') {
      options.host = value;
    } else {
      const number = Number(value);
      if (!Number.isInteger(number) || number < 1 || number > (arg === '--port' ? 65535 : 63999)) usage(`bad ${arg}: ${value}`);
      options[arg.slice(2)] = number;
    }
    continue;
  }
  const match = /^(\d+)=(\d+)$/.exec(arg);
  if (!match) usage(`not SLOT=VALUE: ${arg}`);
  const slot = Number(match[1]);
  const level = Number(match[2]);
  if (slot < 1 || slot > 512 || level > 255) usage(`slot 1-512 and value 0-255: ${arg}`);
  changes[slot] = level;
}

const stateFile = path.join(os.tmpdir(), `kel-send-levels-${options.host}-${options.port}-${options.universe}.json`);
let levels = {};
try {
  levels = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
} catch (error) {
  levels = {};
}
Object.assign(levels, changes);
fs.writeFileSync(stateFile, JSON.stringify(levels));

const { Sender } = loadSacn();
const sender = new Sender({
  universe: options.universe,
  port: options.port,
  useUnicastDestination: options.host,
  defaultPacketOptions: {
    cid: Buffer.from('6b656c2d73656e642d6c6576656c7321', 'hex'),
    sourceName: 'send-levels.js',
    priority: 100,
    useRawDmxValues: true,
  },
});

async function main() {
  for (let i = 0; i < 24; ++i) {
    await sender.send({ payload: levels });
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  sender.close();
  const shown = Object.keys(changes).map((slot) => `${slot}=${changes[slot]}`).join(' ');
  process.stdout.write(`sent universe ${options.universe} to ${options.host}:${options.port}: ${shown}\n`);
}

main().catch((error) => {
  process.stderr.write(`send-levels: ${error.message}\n`);
  process.exit(1);
});
