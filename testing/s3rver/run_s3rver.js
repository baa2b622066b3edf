// Starts s3rver on 127.0.0.1 on a free port for one test: argv[2] is the data directory, the
// other arguments are buckets to create. Prints "PORT <n>" once listening, stops when standard
// input closes (the test ended) and after ten minutes at the latest.
'use strict';
const S3rver = require('s3rver');

const dir = process.argv[2];
const buckets = process.argv.slice(3).map((name) => ({ name, configs: [] }));
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  serviceEndpoint: 'localhost',  // <bucket>.s3.localhost is virtual-host addressing
  directory: dir,
  configureBuckets: buckets,
});

server.run().then(
  (addr) => {
    process.stdout.write(`PORT ${addr.port}\n`);
  },
  (err) => {
    process.stderr.write(`s3rver failed: ${err}\n`);
    process.exit(1);
  });

const stop = () => {
  server.close().finally(() => process.exit(0));
};
process.stdin.on('end', stop);
process.stdin.on('error', stop);
process.stdin.resume();
setTimeout(() => process.exit(0), 10 * 60 * 1000);
