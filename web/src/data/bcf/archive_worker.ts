// The archive reader and writer in a worker: the page hands over bytes or a project and gets the
// other back, every byte array moved rather than copied.

import { answerTransfers, workerReply, type ArchiveRequest } from './off_thread';

self.onmessage = (event: MessageEvent<ArchiveRequest>) => {
  const reply = workerReply(event.data);
  (self as unknown as Worker).postMessage(reply, answerTransfers(reply));
};
