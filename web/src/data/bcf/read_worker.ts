// The archive reader in a worker: the page hands over the bytes and gets the project back with
// every byte array moved rather than copied, so a big archive costs the page next to nothing.

import { replyTransfers, workerReply, type ReadRequest } from './read_async';

self.onmessage = (event: MessageEvent<ReadRequest>) => {
  const reply = workerReply(event.data);
  (self as unknown as Worker).postMessage(reply, reply.ok ? replyTransfers(reply.project) : []);
};
