package com.ruxo.sales.httptest;

/**
 * One servlet container that a {@link TestServer} runs on, loaded by name so that a container of
 * the jakarta namespace lives in a jar compiled against jakarta. Implementations have a public
 * no-arg constructor.
 */
public interface Container {
    /** A started server. */
    interface Started {
        /** The port on 127.0.0.1. */
        int port();

        /** How many times a servlet that counts (see {@link Setup.Application}) has run. */
        int hits();

        /** How many of the container's request threads are serving a request now. */
        int busyThreads();

        /** Stops the server and releases what it holds. */
        void stop() throws Exception;
    }

    /**
     * Starts a server on 127.0.0.1 and an ephemeral port that runs {@code setup}.
     *
     * @throws Exception when it cannot start, including when the filter's init fails
     */
    Started start(Setup setup) throws Exception;

    /** The filter's default limit on a body, in bytes, as this container's adapter has it. */
    int defaultMaxBodyBytes();
}
