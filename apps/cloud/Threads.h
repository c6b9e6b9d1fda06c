// The threads of korvane-cloud's serve, by the names `top -H` and a debugger
// show:
//
//   korvane-cloud  the main thread: the event thread of HttpFront::Serve. It
//                  accepts, reads every request whole and writes every
//                  answer; it never waits on the store, a client or the
//                  writing of a body.
//   kc-worker      HttpFront::Work (--threads of them): runs requests handed
//                  out by the fair queue (FairQueue.h), the sources that used
//                  least first, those that write only as the store's writer
//                  frees; a worker also writes a group of recorded
//                  requests for the others as the records leader
//                  (CloudStore::RecordRequest), in the turn of the one in the
//                  group that used least.
//   kc-lookups     HttpFront::LookUpSources: finds the accounts of tokens the
//                  event thread does not know yet, up to 256 of them at once
//                  in one read of the store.
//   kc-bodies      HttpFront::WriteBodies: writes the bodies of uploads into
//                  their files as the event thread reads them, taking their
//                  digests as it goes.
//   kc-checkpoint  CloudStore::CheckpointLoop: moves the database's log into
//                  it and starts the log again, every 250 ms and at once when
//                  a commit takes it past its bound; writers wait at its
//                  hard bound until it has.
//   kc-write-out   CloudStore::WriteOutLoop: hands the log's pages to the
//                  disk as they are committed, so a synced commit waits for
//                  its own pages only.
//   kc-digests     CloudStore::DigestLoop: after a start, reads the objects
//                  of contents stored before SHA-256s were kept and those set
//                  aside as damaged, with the checked read (ObjectCheck.h).
//   kc-check       CloudStore::CheckLoop (up to four): the checked read of an
//                  object a download sends meanwhile; its last bytes wait
//                  for it.
//   kc-purger      serve(): removes uploads not completed in time.
//   kc-deriver     StartDrawingDeriver: runs cad-derive on uploaded drawings.
//   kc-signals     serve(): waits for SIGINT/SIGTERM and stops the service.
#pragma once

#include <pthread.h>

namespace cloud {

// Names the calling thread (at most 15 characters show).
inline void NameThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

} // namespace cloud
