package com.ruxo.sales.http;

/** The time a request is stamped with, before the offset learnt from the server is added. */
interface Clock {
    /** The system clock. */
    Clock SYSTEM =
            new Clock() {
                @Override
                public long currentTimeMillis() {
                    return System.currentTimeMillis();
                }
            };

    /** Milliseconds since the epoch, UTC. */
    long currentTimeMillis();
}
