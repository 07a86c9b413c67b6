// Uploads one file with tus-js-client from Node, as a script would:
//   node tus_node_upload.js ENDPOINT FILE FOLDER NAME CHUNK_BYTES
// Prints the upload's address; exits 1 with the error otherwise.
'use strict';

const fs = require('fs');
const path = require('path');
const tus = require(path.join(__dirname, '..', '..', 'node_modules', 'tus-js-client'));

const [endpoint, file, folder, name, chunk] = process.argv.slice(2);
const size = fs.statSync(file).size;
const upload = new tus.Upload(fs.createReadStream(file), {
    endpoint,
    uploadSize: size,
    chunkSize: Number(chunk),
    retryDelays: [0, 200, 500],
    metadata: {filename: name, folder},
    onError(error) {
        console.error(String(error));
        process.exit(1);
    },
    onSuccess() {
        console.log(upload.url);
    },
});
upload.start();
