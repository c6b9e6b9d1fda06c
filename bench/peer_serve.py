"""Keeps a peer's interpreter between rounds (bench/KeptPeer.h): each line of
input is one job's tab-separated arguments, answered with a line holding the
seconds of the job's own clock, or "ERROR" and why."""
import sys
import traceback


def serve(job):
    for line in sys.stdin:
        args = line.rstrip("\n").split("\t")
        try:
            seconds = job(args)
            print("%.6f" % seconds, flush=True)
        except Exception as e:  # the benchmark reads the reason and stops
            traceback.print_exc(file=sys.stderr)
            print("ERROR %s" % str(e).replace("\n", " "), flush=True)
