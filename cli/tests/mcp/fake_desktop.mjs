// A stand-in for the desktop program's control server: writes the control file under
// XDG_DATA_HOME and answers ping, commands and exec. Used in-process by the test and, started
// through a wrapper script, as the program that launch_quovix starts.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const TOOLS = [
  { name: 'get_selection', description: 'The selected elements', inputSchema: { type: 'object', properties: {} } },
  { name: 'screenshot', description: 'A picture of the 3D view', inputSchema: { type: 'object', properties: {} } },
];

// A 1 × 1 PNG.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

export function startFake(dataHome) {
  const folder = path.join(dataHome, 'Quovix');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const server = net.createServer((socket) => {
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const req = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        let result;
        if (req.method === 'ping') result = { app: 'Quovix', ready: true, host: 'fake', protocol: 1 };
        else if (req.method === 'commands') result = TOOLS;
        else if (req.params.tool === 'screenshot') result = { ok: true, imageBase64: PNG, mimeType: 'image/png' };
        else result = { selected: [] };
        socket.write(JSON.stringify({ id: req.id, ok: true, result }) + '\n');
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const control = path.join(folder, 'control.json');
      fs.writeFileSync(control, JSON.stringify({ protocol: 1, port: server.address().port, token: 'f'.repeat(64) }), {
        mode: 0o600,
      });
      fs.chmodSync(control, 0o600);
      resolve(server);
    }),
  );
}

if (process.argv[2] === '--serve') {
  await startFake(process.env.XDG_DATA_HOME);
  setTimeout(() => process.exit(0), 30000);
}
